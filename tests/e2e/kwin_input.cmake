# kwin_input, the fake-input client that drives the program under KWin: for
# the KDE test and scripts/run --kde, with or without the rest of the tests.
# Its protocol's description comes with Debian's plasma-wayland-protocols.
find_package(PlasmaWaylandProtocols QUIET)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(WAYLAND_CLIENT QUIET IMPORTED_TARGET wayland-client)
    pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
endif()
if(NOT PlasmaWaylandProtocols_FOUND OR NOT WAYLAND_CLIENT_FOUND OR NOT WAYLAND_SCANNER)
    message(STATUS "kwin_input needs plasma-wayland-protocols and libwayland-dev: not built")
    return()
endif()

enable_language(C)
set(protocol ${PLASMA_WAYLAND_PROTOCOLS_DIR}/fake-input.xml)
set(generated ${CMAKE_CURRENT_BINARY_DIR}/kwin_input_protocol)
add_custom_command(
    OUTPUT ${generated}/fake-input-client-protocol.h ${generated}/fake-input-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${WAYLAND_SCANNER} client-header ${protocol} ${generated}/fake-input-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${protocol} ${generated}/fake-input-protocol.c
    DEPENDS ${protocol}
    VERBATIM)
add_executable(kwin_input ${CMAKE_CURRENT_LIST_DIR}/kwin_input.cpp
                          ${generated}/fake-input-protocol.c)
target_include_directories(kwin_input PRIVATE ${generated})
target_link_libraries(kwin_input PRIVATE PkgConfig::WAYLAND_CLIENT)
