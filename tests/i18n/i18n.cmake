# The program in the user's language (label i18n): its catalogs, and the
# program read back in each language it may be started in. The locales that
# the tests start it in are compiled here, for LOCPATH.
set(MTP_LOCPATH ${CMAKE_CURRENT_BINARY_DIR}/locales)
set(mtp_locales en_US.UTF-8 it_IT.UTF-8 ar_EG.UTF-8 de_DE.UTF-8 es_ES.UTF-8 fr_FR.UTF-8
                ja_JP.UTF-8)
add_test(NAME i18n_locales
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-locales ${MTP_LOCPATH} ${mtp_locales})
set_tests_properties(i18n_locales PROPERTIES LABELS "i18n" TIMEOUT 300 FIXTURES_SETUP locales)
set(MTP_GERMAN LANG=de_DE.UTF-8 LOCPATH=${MTP_LOCPATH})
set(MTP_GERMAN_CATALOG ${MTP_BUILD_LOCALE_DIR}/de/LC_MESSAGES/mt-playground.mo)

# The window in German, in the test program: the build tree's catalogs, or on
# Windows the executable's own, as the program has them.
add_executable(i18n_tests gui_main.cpp ${CMAKE_CURRENT_LIST_DIR}/i18n_test.cpp)
target_link_libraries(i18n_tests PRIVATE gui_support test_support)
target_link_options(i18n_tests PRIVATE ${MTP_EXPORT_PTHREAD_CREATE})
if(WIN32)
    target_link_libraries(i18n_tests PRIVATE app_resources)
    add_test(NAME i18n_tests COMMAND i18n_tests)
else()
    # On a virtual display of its own, as frame_tests have theirs by running
    # first: on the display that the other tests share, the accessibility
    # bridge finds what an earlier test left of its bus, and keeps copies of
    # its details that LeakSanitizer reports. No private desktop either:
    # under load, one with its session bus once outlived the passed tests
    # until CTest's time-out (tests/under-load).
    add_test(NAME i18n_tests COMMAND xvfb-run -a -s "-screen 0 1024x768x24"
                                     $<TARGET_FILE:i18n_tests>)
endif()
set_tests_properties(i18n_tests PROPERTIES LABELS "gui;i18n" TIMEOUT 120
                                           ENVIRONMENT "${MTP_GERMAN}" FIXTURES_REQUIRED locales)

if(CMAKE_CROSSCOMPILING AND WIN32)
    # The executable under Wine in German: Wine gives the program the user
    # language of LANG, and the executable carries the catalogs.
    add_test(NAME e2e_de
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wine.py
                     --program $<TARGET_FILE:mt-playground> --probe $<TARGET_FILE:window_probe>
                     --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run
                     --catalog ${MTP_GERMAN_CATALOG})
    set_tests_properties(e2e_de PROPERTIES LABELS "gui;e2e;i18n" TIMEOUT 300
                                           ENVIRONMENT "${MTP_GERMAN}" FIXTURES_REQUIRED locales)
elseif(NOT WIN32)
    # Every catalog complete and clean, the template made from the sources,
    # and the installed desktop entry and AppStream data translated from them.
    add_test(NAME i18n_catalogs
             COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_catalogs.py
                     --source ${PROJECT_SOURCE_DIR}
                     --stage ${CMAKE_CURRENT_BINARY_DIR}/install-stage)
    set_tests_properties(i18n_catalogs PROPERTIES LABELS "i18n" TIMEOUT 120
                                                  FIXTURES_REQUIRED installed)

    # What a blind German user hears: the a11y test, Orca and the program in German.
    add_test(NAME a11y_de
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_orca.py --program $<TARGET_FILE:mt-playground>
                     --check --catalog ${MTP_GERMAN_CATALOG}
                     --log ${CMAKE_CURRENT_BINARY_DIR}/orca-debug-de.log)
    set_tests_properties(a11y_de PROPERTIES LABELS "gui;e2e;a11y;i18n" TIMEOUT 300 SKIP_RETURN_CODE 77
                                            ENVIRONMENT "${MTP_GERMAN}" FIXTURES_REQUIRED locales)

    # Under Wayland, in German, operated through the compositor's seat.
    add_test(NAME wayland_de
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/wayland-session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_wayland.py
                     --program $<TARGET_FILE:mt-playground> --speaks ${MTP_GERMAN_CATALOG})
    set_tests_properties(wayland_de PROPERTIES LABELS "gui;e2e;wayland;i18n" TIMEOUT 300
                                               ENVIRONMENT "${MTP_GERMAN}"
                                               FIXTURES_REQUIRED locales)

    # The installed program in each language, and moved elsewhere.
    add_test(NAME i18n_e2e
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session ${MTP_PYTHON}
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/drive_i18n.py
                     --prefix ${CMAKE_CURRENT_BINARY_DIR}/install-stage/usr
                     --languages ${MTP_LANGUAGES} --move)
    set_tests_properties(i18n_e2e PROPERTIES LABELS "gui;e2e;i18n" TIMEOUT 300
                                             ENVIRONMENT LOCPATH=${MTP_LOCPATH}
                                             FIXTURES_REQUIRED "installed;locales")
endif()
