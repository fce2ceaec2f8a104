# Installation and the Debian package.
include(GNUInstallDirs)

# Folders that an install makes on its way get these permissions, not the
# builder's umask, so that the package is the same whoever builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS mt-playground RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
    # Where Debian keeps a package's licence.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
    set(res ${PROJECT_SOURCE_DIR}/resources)
    # The desktop entry and the AppStream data as translated from the
    # catalogs (po/); resources/ holds their English.
    install(FILES ${MTP_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${MTP_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # AppStream 1.0 fails the metainfo for its missing homepage, and the
    # package checker of the Debian release that ships it says so; an older
    # release's checker knows no such tag and rejects an override of it. So
    # the override goes in where the build machine's AppStream is 1.0 or newer.
    find_program(MTP_APPSTREAMCLI appstreamcli)
    if(MTP_APPSTREAMCLI)
        execute_process(COMMAND ${MTP_APPSTREAMCLI} --version OUTPUT_VARIABLE appstream_version)
        string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" appstream_version "${appstream_version}")
        if(appstream_version VERSION_GREATER_EQUAL 1.0)
            install(FILES ${res}/mt-playground.lintian-overrides
                    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mt-playground)
        endif()
    endif()

    # The icon at every size of the theme and as SVG, laid out as the theme is;
    # and for screens at scale 2, each size that has a drawing of twice its
    # size, which software centres' catalogs take only from these folders.
    set(theme ${res}/icons/hicolor)
    install(DIRECTORY ${theme} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
    file(GLOB sizes RELATIVE ${theme} CONFIGURE_DEPENDS ${theme}/*x*)
    foreach(size IN LISTS sizes)
        string(REGEX REPLACE "x.*" "" side ${size})
        math(EXPR twice "${side} * 2")
        set(drawing ${theme}/${twice}x${twice}/apps/mt-playground.png)
        if(EXISTS ${drawing})
            install(FILES ${drawing} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}@2/apps)
        endif()
    endforeach()

    # The manual page and the changelog, compressed as Debian wants them:
    # gzip -n leaves out the file's name and time, so a rebuild is identical.
    # Made when CMake configures (again when either source changes), so that
    # an install works after a build of the program alone, as scripts/run does.
    set(docs ${PROJECT_SOURCE_DIR}/docs)
    configure_file(${docs}/mt-playground.1 ${CMAKE_CURRENT_BINARY_DIR}/mt-playground.1 @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${docs}/changelog)
    foreach(doc ${CMAKE_CURRENT_BINARY_DIR}/mt-playground.1 ${docs}/changelog)
        get_filename_component(name ${doc} NAME)
        execute_process(COMMAND gzip -9n --stdout ${doc}
                        OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mt-playground.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Two files state the version by hand, and each must agree with project().
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog changelog_head LIMIT_COUNT 1)
file(READ ${PROJECT_SOURCE_DIR}/resources/io.github.mt_playground.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metainfo}")
set(metainfo_version "${CMAKE_MATCH_1}")
if(NOT changelog_head MATCHES "^mt-playground \\(${PROJECT_VERSION}\\) "
   OR NOT metainfo_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "version ${PROJECT_VERSION}: the newest entry of docs/changelog and "
                        "the newest release in the metainfo must both be ${PROJECT_VERSION}")
endif()

set(CPACK_PACKAGE_NAME mt-playground)
set(CPACK_PACKAGE_VENDOR "mt-playground developers")
set(CPACK_PACKAGE_CONTACT "mt-playground developers <mt-playground@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs a long task on a background thread while the window stays responsive")
set(CPACK_PACKAGE_DESCRIPTION
    "A small desktop program that shows how a long task runs on a background
thread while its window stays responsive: a start button, an abort button, a
progress gauge and a one-line status text. A run takes five seconds in
slices of 50 ms; it can be aborted at any slice, or by closing the window.

It is meant to be read and copied, as a worked example of this pattern for
programs written with the wxWidgets toolkit. The outcome of each run is
announced to screen readers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies come from the libraries the binary really links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's own catalogs, so that its texts speak the program's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wx3.2-i18n)

# The package's times come from the source, not from the build's clock.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/source-date-epoch.cmake)
set(CPACK_MTP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# Nor do the modes of its archive members come from the builder's umask.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-member-modes.cmake)
include(CPack)
