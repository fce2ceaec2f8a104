# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). The package's
# times, those of its files, its archive members and its gzip headers, come
# from SOURCE_DATE_EPOCH, so that two builds of one commit agree. A builder's
# own SOURCE_DATE_EPOCH wins; else it is the time of the source checkout's
# last commit, else that of the changelog's newest entry (a source tree
# without its history). CPack hands it every CPACK_ variable of the project,
# the source folder among them.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
set(epoch "")
find_program(mtp_git git)
if(mtp_git)
    # Only the project's own history: a source tree unpacked inside some
    # other checkout must not take that one's time.
    execute_process(COMMAND ${mtp_git} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${CPACK_MTP_SOURCE_DIR}
                    OUTPUT_VARIABLE toplevel OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND toplevel STREQUAL CPACK_MTP_SOURCE_DIR)
        execute_process(COMMAND ${mtp_git} log -1 --format=%ct
                        WORKING_DIRECTORY ${CPACK_MTP_SOURCE_DIR}
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    # The newest entry's trailer: " -- name <address>  Tue, 15 Dec 2026 12:00:00 +0000".
    file(STRINGS ${CPACK_MTP_SOURCE_DIR}/docs/changelog trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
    execute_process(COMMAND date -d "${changelog_date}" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
else()
    message(WARNING "no source time (SOURCE_DATE_EPOCH) found: the package takes the build's clock")
endif()
