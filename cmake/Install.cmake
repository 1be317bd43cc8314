# Installation in the layout of a Debian desktop program, and the Debian
# package built from it with CPack.
#
#   <prefix>/lib/pellidor/    Pellidor, PellidorNA, pellidor-admin, pellidor-vorschau,
#                             FOLIANT.INI -> <etc>/pellidor/FOLIANT.INI
#   <prefix>/bin/             links to the three programs
#   <etc>/pellidor/FOLIANT.INI the workstation's configuration (kept when it exists)
#   <prefix>/share/           desktop entries, MIME types, icon, German man pages, documentation
#
# The programs read FOLIANT.INI in the folder of their real executable, which
# is why they live in a private folder with links in bin/. <etc> is /etc for
# the prefix /usr and <prefix>/etc otherwise, decided when installing, so
# `cmake --install build --prefix /usr` and the package agree whatever prefix
# the build was configured with.
include(GNUInstallDirs)
# Named after the package, in lower case, as Debian names documentation folders.
set(PELLIDOR_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/pellidor)

set(PELLIDOR_INSTALL_PRIVATEDIR "lib/pellidor" CACHE STRING "Private folder of the programs, below the prefix")
set(PELLIDOR_PROGRAMS Pellidor PellidorNA pellidor-admin)
set(PELLIDOR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(PELLIDOR_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS ${PELLIDOR_PROGRAMS} RUNTIME DESTINATION ${PELLIDOR_INSTALL_PRIVATEDIR})
# The preview's child program, found beside the programs; no link, no man page.
install(TARGETS pellidor-vorschau RUNTIME DESTINATION ${PELLIDOR_INSTALL_PRIVATEDIR})
# Keeps other programs the default openers of the types the desktop entries offer.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/pellidor-mime-defaults DESTINATION ${PELLIDOR_INSTALL_PRIVATEDIR})

# Man pages, compressed as Debian wants them (gzip -9n: no name, no time).
set(manpages)
foreach(program ${PELLIDOR_PROGRAMS})
    set(page ${PELLIDOR_GENERATED_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PELLIDOR_GENERATED_DIR}/man
        COMMAND sh -c "gzip -9n -c '${PELLIDOR_PACKAGING_DIR}/man/${program}.1' > '${page}'"
        DEPENDS ${PELLIDOR_PACKAGING_DIR}/man/${program}.1
        VERBATIM)
    list(APPEND manpages ${page})
endforeach()
set(changelog ${PELLIDOR_GENERATED_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PELLIDOR_GENERATED_DIR}
    COMMAND sh -c "gzip -9n -c '${PELLIDOR_PACKAGING_DIR}/debian/changelog' > '${changelog}'"
    DEPENDS ${PELLIDOR_PACKAGING_DIR}/debian/changelog
    VERBATIM)

# The icon in the sizes desktops look for, rendered from the drawing.
set(PELLIDOR_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icons)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
    foreach(size ${PELLIDOR_ICON_SIZES})
        set(png ${PELLIDOR_GENERATED_DIR}/icons/${size}x${size}/pellidor.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PELLIDOR_GENERATED_DIR}/icons/${size}x${size}
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${PELLIDOR_PACKAGING_DIR}/pellidor.svg
            DEPENDS ${PELLIDOR_PACKAGING_DIR}/pellidor.svg
            VERBATIM)
        list(APPEND icons ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
else()
    message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()
add_custom_target(pellidor_install_files ALL DEPENDS ${manpages} ${changelog} ${icons})

install(FILES ${PELLIDOR_PACKAGING_DIR}/pellidor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PELLIDOR_PACKAGING_DIR}/pellidor.desktop ${PELLIDOR_PACKAGING_DIR}/pellidor-na.desktop
    ${PELLIDOR_PACKAGING_DIR}/pellidor-eingang.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PELLIDOR_PACKAGING_DIR}/pellidor-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    RENAME pellidor.xml)
install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
install(FILES README.md docs/data-root.md docs/reliability.md ${PELLIDOR_PACKAGING_DIR}/debian/copyright ${changelog}
    DESTINATION ${PELLIDOR_INSTALL_DOCDIR})

# The configuration file and the links, worked out for the prefix in use.
install(CODE "
    set(PELLIDOR_PRIVATEDIR \"${PELLIDOR_INSTALL_PRIVATEDIR}\")
    set(PELLIDOR_DOCDIR \"${PELLIDOR_INSTALL_DOCDIR}\")
    set(PELLIDOR_PROGRAMS \"${PELLIDOR_PROGRAMS}\")
    set(PELLIDOR_FOLIANT_TEMPLATE \"${PELLIDOR_PACKAGING_DIR}/FOLIANT.INI.in\")
    set(PELLIDOR_GENERATED_DIR \"${PELLIDOR_GENERATED_DIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallLinks.cmake)

# The Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellidor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pellidor-Team")
set(CPACK_PACKAGE_CONTACT "Pellidor-Team <pellidor@praxis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PDF-Import: Dokumente in die Patientenakte ablegen")
# CPack puts the summary first and indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pellidor legt ein Dokument (Scan, PDF, Bild, Office-Datei) in der Akte des
Patienten ab, den der Benutzer dieses Arbeitsplatzes geöffnet hat: Kopie in
der Dokumentablage, Eintrag in der Aktendatenbank, Folgeereignis im
Arbeitsablauf. PellidorNA behält die Quelldatei immer; pellidor-admin pflegt
Benutzer, Kennwörter und Rechte der Praxis.

Die Datenwurzel der Praxis wird in /etc/pellidor/FOLIANT.INI eingetragen.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The preview renders PDFs with poppler's pdftoppm and pdfinfo, and reads
# TIFF pages with Qt's extra image plugins; the server's client library libpq5
# is loaded when a practice names a server. shlibdeps can see none of them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpq5, poppler-utils, qt6-image-formats-plugins")
# Qt's captions need a metric match for the dialog's font; the rest makes
# "Öffnen mit" and the MIME types known to the desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, desktop-file-utils, shared-mime-info, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PELLIDOR_PACKAGING_DIR}/debian/conffiles
    ${PELLIDOR_PACKAGING_DIR}/debian/triggers
    ${PELLIDOR_PACKAGING_DIR}/debian/postinst
    ${PELLIDOR_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR and the prefix /usr, so the configuration file goes to /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
