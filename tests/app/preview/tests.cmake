# The preview: the real child program on documents the tests write, the
# window on Qt's offscreen platform, and the check before filing.
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(ZLIB REQUIRED)
pellidor_add_test(app_preview_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/TestDocuments.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PreviewWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SourceGuardTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PreviewFilingTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ConfinementTest.cpp
    LIBS pellidor_app Qt6::Widgets Qt6::Test ZLIB::ZLIB
    LABELS ui)
# Runs a program as on a machine without some of the child's layers.
add_executable(preview_without_layers ${CMAKE_CURRENT_LIST_DIR}/WithoutLayers.cpp)
target_link_libraries(preview_without_layers PRIVATE PkgConfig::SECCOMP)
set_target_properties(preview_without_layers PROPERTIES AUTOMOC OFF)
add_dependencies(app_preview_tests preview_without_layers)
target_compile_definitions(app_preview_tests PRIVATE
    PELLIDOR_PREVIEW_CHILD="$<TARGET_FILE:pellidor-vorschau>"
    PELLIDOR_WITHOUT_LAYERS="$<TARGET_FILE:preview_without_layers>")

# The same documents for the end-to-end runs and the benchmarks.
add_executable(pellidor_testdoc
    ${CMAKE_CURRENT_LIST_DIR}/TestDocumentTool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestDocuments.cpp)
target_link_libraries(pellidor_testdoc PRIVATE Qt6::Gui ZLIB::ZLIB)
set_target_properties(pellidor_testdoc PROPERTIES AUTOMOC OFF)

# A renderer taken over by the document, and the same attempts inside a test
# build of the child program while it decodes a picture (never shipped).
add_library(pellidor_preview_attempts STATIC ${CMAKE_CURRENT_LIST_DIR}/PreviewAttempts.cpp)
set_target_properties(pellidor_preview_attempts PROPERTIES AUTOMOC OFF)
add_executable(preview_standin_renderer ${CMAKE_CURRENT_LIST_DIR}/StandInRenderer.cpp)
target_link_libraries(preview_standin_renderer PRIVATE pellidor_preview_attempts Qt6::Gui)
set_target_properties(preview_standin_renderer PROPERTIES AUTOMOC OFF)
add_executable(pellidor-vorschau-versuche
    ${PROJECT_SOURCE_DIR}/src/app/preview/RenderChild.cpp
    ${PROJECT_SOURCE_DIR}/src/app/preview/Confinement.cpp)
target_compile_definitions(pellidor-vorschau-versuche PRIVATE PELLIDOR_PREVIEW_ATTEMPTS)
target_include_directories(pellidor-vorschau-versuche PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pellidor-vorschau-versuche PRIVATE pellidor_preview_attempts Qt6::Gui PkgConfig::SECCOMP)
set_target_properties(pellidor-vorschau-versuche PROPERTIES AUTOMOC OFF)
add_executable(preview_attempts_driver
    ${CMAKE_CURRENT_LIST_DIR}/AttemptsDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestDocuments.cpp)
target_include_directories(preview_attempts_driver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(preview_attempts_driver PRIVATE pellidor_preview_attempts pellidor_app Qt6::Widgets Qt6::Test
    ZLIB::ZLIB)
find_program(XVFB Xvfb)
if(XVFB)
    add_test(NAME app_preview_attempts
        COMMAND bash ${PROJECT_SOURCE_DIR}/tests/with-xvfb.sh bash ${CMAKE_CURRENT_LIST_DIR}/attempts.sh
            $<TARGET_FILE:pellidor-vorschau> $<TARGET_FILE:pellidor-vorschau-versuche>
            $<TARGET_FILE:preview_standin_renderer> $<TARGET_FILE:preview_attempts_driver>)
    set_tests_properties(app_preview_attempts PROPERTIES
        LABELS ui RESOURCE_LOCK x-display TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
