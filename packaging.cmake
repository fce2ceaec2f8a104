# Installation and the Debian package.
include(GNUInstallDirs)

install(TARGETS mt-playground RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
    # Where Debian keeps a package's licence.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
    set(res ${PROJECT_SOURCE_DIR}/resources)
    install(FILES ${res}/mt-playground.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${res}/io.github.mt_playground.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size 16 32)
        install(FILES ${res}/mt-playground-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME mt-playground.png)
    endforeach()
endif()

set(CPACK_PACKAGE_NAME mt-playground)
set(CPACK_PACKAGE_VENDOR "mt-playground developers")
set(CPACK_PACKAGE_CONTACT "mt-playground developers <mt-playground@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs a long task on a background thread while the window stays responsive")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Dependencies come from the libraries the binary really links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
