# The dialog's widgets, the Qt controls and ports, on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)
pellidor_add_test(app_ui_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/ImportDialogWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/QtControlsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/QtPortsTest.cpp
    LIBS pellidor_app Qt6::Widgets Qt6::Test
    LABELS ui)
