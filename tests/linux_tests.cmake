# The real program, operated with real X input on a private virtual desktop.
# A sanitized program spends its exit scanning for leaks, so the close is
# timed against the shipped build's budget only there. Under Wayland the
# compositor takes part in the close: docs/testing.md says where the time goes.
if(MTP_SANITIZE)
    set(MTP_CLOSE_MARGIN_MS 2000)
    set(MTP_WAYLAND_CLOSE_MARGIN_MS 2000)
else()
    set(MTP_CLOSE_MARGIN_MS 100)
    set(MTP_WAYLAND_CLOSE_MARGIN_MS 250)
endif()
add_test(NAME e2e
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive.py --program $<TARGET_FILE:mt-playground>
                 --check --close-margin-ms ${MTP_CLOSE_MARGIN_MS})
set_tests_properties(e2e PROPERTIES LABELS "gui;e2e" TIMEOUT 300)

# The same window on a HiDPI screen: GTK at scale 2 (GDK_SCALE) on X11.
add_test(NAME e2e_scale2
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive.py --program $<TARGET_FILE:mt-playground>
                 --scale 2 --screenshots ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(e2e_scale2 PROPERTIES LABELS "gui;e2e" TIMEOUT 120)

# The installation layout on a Linux desktop.
add_test(NAME linux_install
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check-install ${CMAKE_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/install-stage)
set_tests_properties(linux_install PROPERTIES LABELS "packaging" TIMEOUT 120)

# The shipped build's hardening, as Debian's hardening-check judges it, and
# its builds, twice over, the same byte for byte. Both judge the shipped
# build, so the sanitizer builds leave them out.
if(NOT MTP_SANITIZE)
    add_test(NAME hardening
             COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_hardening.py
                     $<TARGET_FILE:mt-playground> ${CMAKE_BINARY_DIR})
    set_tests_properties(hardening PROPERTIES LABELS "packaging" TIMEOUT 120)
    add_test(NAME reproducible
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/packaging/reproducible
                     ${CMAKE_CURRENT_BINARY_DIR}/reproducible)
    set_tests_properties(reproducible PROPERTIES LABELS "packaging;reproducible" TIMEOUT 900
                                                 SKIP_REGULAR_EXPRESSION "^skipped:")
endif()

# The apt entries for Debian's archive (the Windows toolkit's sources, other
# releases to test on), derived from made-up apt configurations.
add_test(NAME debian_sources COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/debian_sources_test.py)
set_tests_properties(debian_sources PROPERTIES LABELS "scripts" TIMEOUT 60)

# The run, abort and close protocol, model-checked in every interleaving. It
# does not depend on the build, so the sanitizer builds leave it out.
if(NOT MTP_SANITIZE)
    add_test(NAME model COMMAND ${PROJECT_SOURCE_DIR}/model/check ${CMAKE_CURRENT_BINARY_DIR}/model)
    set_tests_properties(model PROPERTIES LABELS "model" TIMEOUT 600 FIXTURES_SETUP model_outputs)
    # The faults planted in the program, and the tests that must catch them.
    include(${CMAKE_CURRENT_LIST_DIR}/faults/faults.cmake)
    # The program's own runs, recorded step by step, checked to be runs of that model.
    include(${CMAKE_CURRENT_LIST_DIR}/trace/trace.cmake)
    # The pages: their links, anchors, and the files, functions and commands
    # they name; and the page of the pattern's rules, whose excerpts are what
    # the model, the trace check and the faults' tests print.
    add_test(NAME docs_links
             COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_docs.py ${PROJECT_SOURCE_DIR})
    set_tests_properties(docs_links PROPERTIES LABELS "docs" TIMEOUT 120)
    add_test(NAME pattern_page
             COMMAND ${MTP_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/make-pattern-page.py --check
                     ${CMAKE_BINARY_DIR})
    set_tests_properties(pattern_page PROPERTIES LABELS "docs" TIMEOUT 60
                         FIXTURES_REQUIRED "model_outputs;trace_outputs;fault_outputs")
endif()

# The real program as a native Wayland client of GNOME's compositor (mutter,
# headless, with no X server), operated through the compositor's seat.
add_test(NAME e2e_wayland
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland-session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wayland.py
                 --program $<TARGET_FILE:mt-playground> --check
                 --close-margin-ms ${MTP_WAYLAND_CLOSE_MARGIN_MS})
set_tests_properties(e2e_wayland PROPERTIES LABELS "gui;e2e;wayland" TIMEOUT 300)

# The program as installed, under GNOME Shell: the shell must match its window
# to the desktop entry, which gives it the entry's name and icon in the dock.
add_test(NAME gnome_shell
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland-session --shell
                 --prefix ${CMAKE_CURRENT_BINARY_DIR}/install-stage/usr
                 ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wayland.py
                 --program mt-playground --shell --screenshots ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(gnome_shell PROPERTIES LABELS "gui;e2e;wayland" TIMEOUT 300
                                            FIXTURES_REQUIRED installed)
set_tests_properties(linux_install PROPERTIES FIXTURES_SETUP installed)

# The installed program under GNOME Shell with its monitor at scale 2.
add_test(NAME gnome_shell_scale2
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland-session --shell --scale 2
                 --prefix ${CMAKE_CURRENT_BINARY_DIR}/install-stage/usr
                 ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wayland.py
                 --program mt-playground --hidpi ${CMAKE_CURRENT_BINARY_DIR}/install-stage/usr
                 --screenshots ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(gnome_shell_scale2 PROPERTIES LABELS "gui;e2e;wayland" TIMEOUT 300
                                                   FIXTURES_REQUIRED installed)

# The line counter, a second program built on the background task, used as
# a person does: a count, failures with the system's reason, and a read
# blocked on a FIFO that Cancel, a close and a TERM signal each end within
# 100 ms.
add_test(NAME line_counter
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_examples.py
                 --line-counter $<TARGET_FILE:line-counter>
                 --close-ms ${MTP_CLOSE_MARGIN_MS})
set_tests_properties(line_counter PROPERTIES LABELS "gui;e2e;examples" TIMEOUT 120)
# The README's program of one file, built from the README's text, run.
add_test(NAME readme_program
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_examples.py
                 --readme-primes $<TARGET_FILE:readme-primes>)
set_tests_properties(readme_program PROPERTIES LABELS "gui;e2e;examples;docs" TIMEOUT 120)

# The program as a blind user meets it: keys only, with the screen reader
# Orca running on the private X desktop, whose debug log says what it spoke;
# beside another Orca of the same user, as a screen-reader user's own is,
# which must still run afterwards. The test's Orca needs a process space of
# its own (a PID namespace); on a machine that makes none it is skipped.
add_test(NAME a11y
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_orca.py --program $<TARGET_FILE:mt-playground>
                 --check --beside-orca --log ${CMAKE_CURRENT_BINARY_DIR}/orca-debug.log)
set_tests_properties(a11y PROPERTIES LABELS "gui;e2e;a11y" TIMEOUT 300 SKIP_RETURN_CODE 77)
# Orca in the machine's process space beside another Orca, as the test once
# started it: it refuses, and the driver says so at once in Orca's words and
# leaves no process running.
add_test(NAME a11y_start_failure
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_orca.py --start-failure
                 --log ${CMAKE_CURRENT_BINARY_DIR}/orca-debug-start-failure.log)
set_tests_properties(a11y_start_failure PROPERTIES LABELS "gui;e2e;a11y" TIMEOUT 120
                                                   SKIP_RETURN_CODE 77)

# The program as installed, under KDE Plasma's compositor KWin (headless,
# with Breeze's title bars): KWin must match its window to the desktop entry,
# and it is operated through KWin's seat and closed by KWin, as a Plasma user
# does it.
if(TARGET kwin_input)
    add_test(NAME kde
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland-session --kde
                     --fake-input $<TARGET_FILE:kwin_input>
                     --prefix ${CMAKE_CURRENT_BINARY_DIR}/install-stage/usr
                     ${MTP_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_kde.py
                     --program mt-playground --check
                     --close-margin-ms ${MTP_WAYLAND_CLOSE_MARGIN_MS})
else()
    add_test(NAME kde COMMAND ${CMAKE_COMMAND} -E echo
             "the KDE test needs plasma-wayland-protocols and libwayland-dev: install them")
    set_tests_properties(kde PROPERTIES WILL_FAIL ON)
endif()
set_tests_properties(kde PROPERTIES LABELS "gui;e2e;wayland;kde" TIMEOUT 300
                                    FIXTURES_REQUIRED installed)
# The checksum dialog, a modal dialog doing its work with the background
# task: closed mid-run by Escape, its close box and Alt+F4, each time ending
# ShowModal once, and the program ready for the next run.
add_test(NAME checksum_dialog
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_examples.py
                 --checksum-dialog $<TARGET_FILE:checksum-dialog>)
set_tests_properties(checksum_dialog PROPERTIES LABELS "gui;e2e;examples" TIMEOUT 120)

# The background task as programs outside the project take it: the README's
# program of one file built in a folder of its own, through the installed
# and then moved package (find_package), FetchContent, add_subdirectory, and
# pkg-config with a plain compiler line; each one run.
foreach(way find_package FetchContent add_subdirectory pkg-config)
    add_test(NAME consumer_${way}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/consumer/consume --way ${way}
                     --root ${PROJECT_SOURCE_DIR} --work ${CMAKE_CURRENT_BINARY_DIR}/consumer/${way}
                     --cmake-arg -DwxWidgets_CONFIG_EXECUTABLE=${wxWidgets_CONFIG_EXECUTABLE}
                     -- ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_examples.py --readme-primes)
    set_tests_properties(consumer_${way} PROPERTIES LABELS "gui;e2e;consumer" TIMEOUT 300
                                                    SKIP_RETURN_CODE 77)
endforeach()

# Every order of the background task's steps, within a bound on preemptions.
include(${CMAKE_CURRENT_SOURCE_DIR}/schedules/schedules.cmake)
