# Qt widgets of the dialog, the Qt ports and the two programs.
target_sources(pellidor_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ImportDialogWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImportDialogWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/Pictures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtControls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QtControls.h
    ${CMAKE_CURRENT_LIST_DIR}/QtPorts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../Application.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/../main/programs.cmake)
