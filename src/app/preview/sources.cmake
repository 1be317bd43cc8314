# The preview beside the dialog, and the child program that renders its pages.
target_sources(pellidor_app PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PreviewProtocol.h
    ${CMAKE_CURRENT_LIST_DIR}/PreviewRenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PreviewRenderer.h
    ${CMAKE_CURRENT_LIST_DIR}/PreviewWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PreviewWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/SourceGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SourceGuard.h
)
# Only Qt's image readers: documents are never parsed in the dialog's process.
# It shuts itself in with namespaces, Landlock and a seccomp filter.
add_executable(pellidor-vorschau
    ${CMAKE_CURRENT_LIST_DIR}/RenderChild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Confinement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Confinement.h)
target_include_directories(pellidor-vorschau PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pellidor-vorschau PRIVATE Qt6::Gui PkgConfig::SECCOMP)
set_target_properties(pellidor-vorschau PROPERTIES
    AUTOMOC OFF
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
# The programs find it beside themselves; tests of the app layer use it too.
add_dependencies(pellidor_app pellidor-vorschau)
