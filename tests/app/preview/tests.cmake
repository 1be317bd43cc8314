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
    LIBS pellidor_app Qt6::Widgets Qt6::Test ZLIB::ZLIB
    LABELS ui)
target_compile_definitions(app_preview_tests PRIVATE
    PELLIDOR_PREVIEW_CHILD="$<TARGET_FILE:pellidor-vorschau>")

# The same documents for the end-to-end runs and the benchmarks.
add_executable(pellidor_testdoc
    ${CMAKE_CURRENT_LIST_DIR}/TestDocumentTool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestDocuments.cpp)
target_link_libraries(pellidor_testdoc PRIVATE Qt6::Gui ZLIB::ZLIB)
set_target_properties(pellidor_testdoc PROPERTIES AUTOMOC OFF)
