# Handlers and state of the dialog (no widgets).
target_sources(pellidor_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BatchRun.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImportDialogLogic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RememberedPassword.cpp
)
# The remembered sign-in password is sealed with libsodium.
target_link_libraries(pellidor_app PRIVATE PkgConfig::SODIUM)
