# Handlers and state of the dialog (no widgets).
target_sources(pellidor_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ImportDialogLogic.cpp
)
