if(CMAKE_CROSSCOMPILING)
    # The real mt-playground.exe under Wine on a private virtual desktop,
    # operated with real X input. Win32 itself reports what the window shows,
    # through a small probe that runs beside the program. It needs Wine, an X
    # server and bash, so a native Windows build has no such test.
    add_executable(window_probe e2e/window_probe.cpp)
    # A process under Wine also ends through the wineserver: a wider margin than on Linux.
    set(MTP_CLOSE_MARGIN_MS 250)
    add_test(NAME e2e
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wine.py
                     --program $<TARGET_FILE:mt-playground> --probe $<TARGET_FILE:window_probe>
                     --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run
                     --check --screenshots ${CMAKE_BINARY_DIR}/screenshots
                     --close-margin-ms ${MTP_CLOSE_MARGIN_MS})
    set_tests_properties(e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300)
    # The second program on the background task: a count and its failures.
    add_test(NAME line_counter
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wine.py
                     --program $<TARGET_FILE:line-counter> --probe $<TARGET_FILE:window_probe>
                     --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run --line-counter)
    set_tests_properties(line_counter PROPERTIES LABELS "gui;e2e;examples" TIMEOUT 300)
    # The checksum dialog: its modal dialog's work, and the frame told.
    add_test(NAME checksum_dialog
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wine.py
                     --program $<TARGET_FILE:checksum-dialog> --probe $<TARGET_FILE:window_probe>
                     --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run --checksum-dialog)
    set_tests_properties(checksum_dialog PROPERTIES LABELS "gui;e2e;examples" TIMEOUT 300)
    # The README's program as a program of its own, cross-built against the
    # piece installed with the cross-built toolkit and then moved, and run.
    add_test(NAME consumer_find_package
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/consumer/consume --way find_package
                     --root ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/consumer/find_package
                     --cmake-arg -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
                     --cmake-arg -DwxWidgets_CONFIG_EXECUTABLE=${wxWidgets_CONFIG_EXECUTABLE}
                     -- ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wine.py --probe $<TARGET_FILE:window_probe>
                     --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run --readme-primes
                     --program)
    set_tests_properties(consumer_find_package PROPERTIES LABELS "gui;e2e;consumer" TIMEOUT 300)
    # Our cross-built toolkit and runtime are static: the executable must not
    # need any DLL beside it. It is hardened as cmake/hardening.cmake says.
    set(mtp_exe_check_args --self-contained --mingw ${CMAKE_BINARY_DIR})
    set(mtp_exe_python ${MTP_PYTHON})
else()
    # Natively the toolkit usually comes as DLLs (MSYS2, vcpkg), so the
    # executable imports them; everything else is checked as in the cross-build.
    set(mtp_exe_check_args "")
    find_package(Python3 COMPONENTS Interpreter)
    set(mtp_exe_python "")
    if(Python3_FOUND)
        execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pefile"
                        RESULT_VARIABLE mtp_no_pefile OUTPUT_QUIET ERROR_QUIET)
        if(mtp_no_pefile EQUAL 0)
            set(mtp_exe_python ${Python3_EXECUTABLE})
        endif()
    endif()
endif()

# The linked executable read back: resources, version information, subsystem
# and imports, against the toolkit's own standard icon.
find_file(MTP_WX_STD_ICO wx/msw/std.ico PATHS ${wxWidgets_INCLUDE_DIRS} NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(mtp_exe_python)
    add_test(NAME windows_executable
             COMMAND ${mtp_exe_python} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_windows_exe.py
                     $<TARGET_FILE:mt-playground> --std-ico ${MTP_WX_STD_ICO}
                     --version ${PROJECT_VERSION} --copyright ${MTP_COPYRIGHT}
                     ${mtp_exe_check_args})
else()
    add_test(NAME windows_executable
             COMMAND ${CMAKE_COMMAND} -E echo
                     "skipped: reading the executable back needs Python 3 with pefile")
    set_tests_properties(windows_executable PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
set_tests_properties(windows_executable PROPERTIES LABELS "packaging" TIMEOUT 120)

if(CMAKE_CROSSCOMPILING)
    # The executable built twice, as two different builders would, the same
    # byte for byte. A script of the build machine's, so no emulator.
    # With the toolkit that this build uses (its prefix, from the toolchain file).
    add_test(NAME reproducible
             COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/reproducible --windows ${mtp_wx_prefix}
                     ${CMAKE_CURRENT_BINARY_DIR}/reproducible)
    set_tests_properties(reproducible PROPERTIES LABELS "packaging;reproducible" TIMEOUT 900
                                                 SKIP_REGULAR_EXPRESSION "^skipped:")
endif()
