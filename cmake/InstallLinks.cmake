# Runs at install time (see Install.cmake): the commands in bin/ as links to
# the private folder, FOLIANT.INI under <etc>/pellidor/ and its link in the
# private folder. Paths are worked out for the prefix in use; DESTDIR is
# honoured. An existing FOLIANT.INI is the administrator's and stays.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
    set(etc "/etc")
else()
    set(etc "${prefix}/etc")
endif()
set(destdir "$ENV{DESTDIR}")
set(private "${prefix}/${PELLIDOR_PRIVATEDIR}")
set(confdir "${etc}/pellidor")

function(pellidor_link target link)
    get_filename_component(folder "${destdir}${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    if(IS_SYMLINK "${destdir}${link}" OR EXISTS "${destdir}${link}")
        file(REMOVE "${destdir}${link}")
    endif()
    message(STATUS "Installing: ${destdir}${link} -> ${target}")
    file(CREATE_LINK "${target}" "${destdir}${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destdir}${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

foreach(program ${PELLIDOR_PROGRAMS})
    file(RELATIVE_PATH relative "${prefix}/bin" "${private}/${program}")
    pellidor_link("${relative}" "${prefix}/bin/${program}")
endforeach()

# The configuration file, with the folders of this installation in its comments.
set(PELLIDOR_FULL_PRIVATEDIR "${private}")
if(IS_ABSOLUTE "${PELLIDOR_DOCDIR}")
    set(PELLIDOR_FULL_DOCDIR "${PELLIDOR_DOCDIR}")
else()
    set(PELLIDOR_FULL_DOCDIR "${prefix}/${PELLIDOR_DOCDIR}")
endif()
configure_file("${PELLIDOR_FOLIANT_TEMPLATE}" "${PELLIDOR_GENERATED_DIR}/FOLIANT.INI" @ONLY)
if(EXISTS "${destdir}${confdir}/FOLIANT.INI")
    message(STATUS "Up-to-date: ${destdir}${confdir}/FOLIANT.INI (kept, the administrator's)")
else()
    file(INSTALL "${PELLIDOR_GENERATED_DIR}/FOLIANT.INI" DESTINATION "${confdir}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
pellidor_link("${confdir}/FOLIANT.INI" "${private}/FOLIANT.INI")
