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
