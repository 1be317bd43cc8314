# Handler tests of the dialog logic: real INI files, registry store and
# sealed password files in temporary folders, the scripted suite and controls.
pellidor_add_test(pellidor_logic_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SelectionTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RememberedPasswordTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RealWindowTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ChoiceTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/BatchTest.cpp
    LIBS pellidor_app PkgConfig::SQLITE3
    LABELS app)
