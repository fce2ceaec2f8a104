# Hardening, as a distribution builds its own packages. Included by the top
# CMakeLists.txt, so that the program, its libraries, the tests and the
# benchmark are all built alike.
#
# On Linux the flags are those that Debian's dpkg-buildflags hands out with
# every hardening feature on, so that a release's new defaults come along.
# The set below is the floor, for a machine without dpkg-buildflags and for
# a release whose dpkg-buildflags leaves some of it out (Debian 12's gives
# neither stack-clash nor control-flow protection); where both name a flag,
# dpkg-buildflags' value wins (a newer release may fortify at level 3).
# MinGW-w64 builds for Windows share the floor's compile flags.
#
# _FORTIFY_SOURCE works only on optimised code, and under the sanitizers it
# would hide the very calls they watch, so it is left out of both.

set(mtp_hardening_CPPFLAGS -D_FORTIFY_SOURCE=2)
set(mtp_hardening_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # MinGW-w64: the stack protector and the C headers' fortified string and
    # stdio functions both fail through libssp, which comes with the compiler
    # and is linked statically like the rest of the runtime. ASLR with
    # high-entropy addresses and DEP are the linker's defaults, spelt out so
    # that a linker with other defaults cannot drop them. GCC offers no
    # control-flow guard. The link time stays out of the header.
    set(mtp_hardening_LDFLAGS -fstack-protector-strong
                              LINKER:--dynamicbase,--high-entropy-va,--nxcompat,--no-insert-timestamp)
elseif(UNIX AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    list(APPEND mtp_hardening_CXXFLAGS -fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        list(APPEND mtp_hardening_CXXFLAGS -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        list(APPEND mtp_hardening_CXXFLAGS -mbranch-protection=standard)
    endif()
    set(mtp_hardening_LDFLAGS -Wl,-z,relro -Wl,-z,now)
    find_program(MTP_DPKG_BUILDFLAGS dpkg-buildflags)
    mark_as_advanced(MTP_DPKG_BUILDFLAGS)
else()
    return()
endif()

# dpkg-buildflags' hardening flags are what it adds with every feature on to
# what it gives with every feature off; the rest (optimisation, debug
# information, the build path's mapping) is the build type's business.
if(MTP_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        foreach(features +all -all)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env
                                    DEB_BUILD_MAINT_OPTIONS=hardening=${features}
                                    ${MTP_DPKG_BUILDFLAGS} --get ${kind}
                            OUTPUT_VARIABLE flags${features} OUTPUT_STRIP_TRAILING_WHITESPACE
                            COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags${features} UNIX_COMMAND "${flags${features}}")
        endforeach()
        set(dpkg ${flags+all})
        list(REMOVE_ITEM dpkg ${flags-all})
        foreach(flag IN LISTS dpkg)
            # The floor's flag of the same name (up to "=") gives way.
            string(REGEX REPLACE "=.*" "" name "${flag}")
            string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" name "${name}")
            list(FILTER mtp_hardening_${kind} EXCLUDE REGEX "^${name}(=.*)?$")
        endforeach()
        list(APPEND mtp_hardening_${kind} ${dpkg})
    endforeach()
endif()

set(mtp_fortify ${mtp_hardening_CPPFLAGS})
list(FILTER mtp_fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER mtp_hardening_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
if(MTP_SANITIZE)
    set(mtp_fortify "")
endif()
add_compile_options(${mtp_hardening_CPPFLAGS} ${mtp_hardening_CXXFLAGS}
                    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${mtp_fortify}>)
add_link_options(${mtp_hardening_LDFLAGS})
list(JOIN mtp_hardening_CXXFLAGS " " compile)
list(JOIN mtp_hardening_LDFLAGS " " link)
if(mtp_fortify)
    set(compile "${compile}, ${mtp_fortify} where optimised")
endif()
message(STATUS "Hardening: ${mtp_hardening_CPPFLAGS} ${compile}; ${link}")
