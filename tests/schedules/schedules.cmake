# The background task, and the demo's window with its worker, under the
# Relacy race detector, which runs each test again and again, each time
# choosing another order of its threads' steps: every order within a bound
# on preemptions (ctest -L schedules). Relacy is
# header-only; its source is the tarball beside the project (MTP_RELACY_SOURCE),
# or, with MTP_RELACY_FETCH, the same commit from its public repository.
# Without either the test says why it did not run. Not under a sanitizer,
# whose own bookkeeping does not follow the detector's switches between
# threads, and with GCC only: Debian 12's Clang cannot compile it.

set(MTP_RELACY_COMMIT 9f2543898aee45b6b49c9f93206a8e04ace886dc)
set(MTP_RELACY_SHA256 616f009ec7bf3ae5deb391df56e3ed9b63b1d604dd770da17914d20613e24a23)
# Beside the project (scripts/test also finds it beside the checkout that a
# clone came from).
set(MTP_RELACY_SOURCE ${PROJECT_SOURCE_DIR}/../shared/relacy/relacy-9f2543898aee.tar.xz
    CACHE FILEPATH "The Relacy race detector's source tarball")
option(MTP_RELACY_FETCH "Fetch the Relacy race detector when its tarball is not there" OFF)

set(relacy_missing "")
set(relacy_root ${CMAKE_BINARY_DIR}/relacy/relacy-9f2543898aee)
if(MTP_SANITIZE)
    set(relacy_missing "the schedules are not explored under a sanitizer")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(relacy_missing "the race detector needs GCC, and this is ${CMAKE_CXX_COMPILER_ID}")
elseif(EXISTS ${MTP_RELACY_SOURCE})
    file(SHA256 ${MTP_RELACY_SOURCE} relacy_sha256)
    if(NOT relacy_sha256 STREQUAL MTP_RELACY_SHA256)
        message(FATAL_ERROR "${MTP_RELACY_SOURCE} is not Relacy ${MTP_RELACY_COMMIT}: "
                            "its SHA-256 is ${relacy_sha256}")
    endif()
    if(NOT EXISTS ${relacy_root}/relacy/relacy_std.hpp)
        file(ARCHIVE_EXTRACT INPUT ${MTP_RELACY_SOURCE} DESTINATION ${CMAKE_BINARY_DIR}/relacy)
    endif()
elseif(MTP_RELACY_FETCH)
    include(FetchContent)
    FetchContent_Declare(relacy GIT_REPOSITORY https://github.com/dvyukov/relacy.git
                                GIT_TAG ${MTP_RELACY_COMMIT})
    FetchContent_Populate(relacy)
    set(relacy_root ${relacy_SOURCE_DIR})
else()
    string(CONCAT relacy_missing "no Relacy source at ${MTP_RELACY_SOURCE}: set "
                  "MTP_RELACY_SOURCE, or MTP_RELACY_FETCH=ON to take it from its repository")
endif()

# What the fault tests print is kept here for docs/pattern.md, whose check
# says that it did not run where the schedules did not.
set(schedule_outputs ${CMAKE_BINARY_DIR}/tests/schedules)
file(MAKE_DIRECTORY ${schedule_outputs})
if(TEST pattern_page)
    set_property(TEST pattern_page APPEND PROPERTY FIXTURES_REQUIRED schedule_outputs)
    set_property(TEST pattern_page PROPERTY SKIP_RETURN_CODE 77)
endif()
if(relacy_missing)
    file(WRITE ${schedule_outputs}/not-run.txt "${relacy_missing}\n")
    foreach(checker task_schedules demo_schedules)
        add_test(NAME ${checker} COMMAND sh -c "echo 'not run: $0'; exit 77" "${relacy_missing}")
        set_tests_properties(${checker} PROPERTIES LABELS "schedules" SKIP_RETURN_CODE 77)
    endforeach()
    return()
endif()
file(REMOVE ${schedule_outputs}/not-run.txt)

# relacy_patch(FILE FROM TO): the detector's copy in the build folder, with
# FROM replaced by TO in its FILE, once: the replacement carries a mark.
function(relacy_patch file from to)
    set(to "${to} /* patched by tests/schedules/schedules.cmake */")
    file(READ ${relacy_root}/relacy/${file} text)
    string(FIND "${text}" "${to}" patched)
    if(patched EQUAL -1)
        string(REPLACE "${from}" "${to}" changed "${text}")
        if(changed STREQUAL text)
            message(FATAL_ERROR "relacy/${file} has no '${from}' to patch")
        endif()
        file(WRITE ${relacy_root}/relacy/${file} "${changed}")
    endif()
endfunction()
# Relacy makes each free() a choice between freeing now and later, which
# doubles the schedules at every free: the real code allocates (events,
# handlers, the work), so no bound would be explored in full. Its copy frees
# at once; what a later free would find, the fake toolkit's liveness checks
# find.
relacy_patch(context.hpp
    "bool const defer = (0 == sched_.rand(this->is_random_sched() ? 4 : 2, sched_type_mem_realloc));"
    "bool const defer = false;")
# Its std::atomic lacks the standard's assignment of a value, which the
# demo's window uses to ask for the abort.
relacy_patch(atomic.hpp "    bool is_lock_free() const noexcept /*volatile*/"
    "    T operator = (T value) noexcept { (*this)($).store(value); return value; }\n\n    bool is_lock_free() const noexcept /*volatile*/")

# How every translation unit of a checker is built: against the fake
# toolkit and the detector's primitives behind the seam (task/task_sync.h).
set(schedules_dir ${CMAKE_CURRENT_LIST_DIR})
function(schedules_build_settings target)
    set_target_properties(${target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                                               CXX_EXTENSIONS OFF)
    target_include_directories(${target} PRIVATE ${schedules_dir}/fake_wx ${schedules_dir}
                               ${PROJECT_SOURCE_DIR}/task ${PROJECT_SOURCE_DIR}/worker
                               ${PROJECT_SOURCE_DIR}/app)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${relacy_root}
                                                               ${relacy_root}/relacy/fakestd)
    # The demo's worker in three slices of a millisecond, which the
    # detector's sleep does not wait for: a tick mid-run, and the last one.
    target_compile_definitions(${target} PRIVATE
        "WXBACKGROUNDTASK_SYNC_HEADER=\"checked_sync.h\"" FAKE_ASSERT=RL_ASSERT
        "MTP_RUN_PARAMS=3, 2, 2")
    # The detector's header comes first in every translation unit, before the
    # standard library's, which it replaces in part; its global operator
    # delete hands what it did not allocate itself to free(), which GCC
    # takes, once inlined, for a mismatch.
    target_compile_options(${target} PRIVATE -include relacy/relacy_std.hpp -O1
                                             -Wno-mismatched-new-delete)
endfunction()

# add_schedules(TARGET FAULT DRIVER SOURCE...): a checker made of the test's
# DRIVER and the project's SOURCE..., unmodified, or with FAULT
# (tests/faults/FAULT.patch; "" for none) planted in one of them or in a
# header that the driver includes. An unmodified source is compiled once for
# all the checkers that use it.
function(add_schedules target fault)
    set(sources ${ARGN})
    add_executable(${target})
    schedules_build_settings(${target})
    if(fault)
        plant_fault(${fault} ${target} planted)
        get_filename_component(planted_name ${planted} NAME)
        if(planted_name MATCHES "\\.h$")
            get_filename_component(planted_dir ${planted} DIRECTORY)
            target_include_directories(${target} BEFORE PRIVATE ${planted_dir})
            list(POP_FRONT sources driver)
            target_sources(${target} PRIVATE ${driver})
        else()
            list(FILTER sources EXCLUDE REGEX "/${planted_name}$")
            target_sources(${target} PRIVATE ${planted})
        endif()
    endif()
    foreach(source IN LISTS sources)
        get_filename_component(name ${source} NAME_WE)
        if(NOT TARGET schedules_${name})
            add_library(schedules_${name} OBJECT ${source})
            schedules_build_settings(schedules_${name})
        endif()
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:schedules_${name}>)
    endforeach()
endfunction()

# The piece, and the demo's window with its worker.
set(task_schedules_sources ${schedules_dir}/task_schedules.cpp
                           ${PROJECT_SOURCE_DIR}/task/task_run.cpp)
set(demo_schedules_sources ${schedules_dir}/demo_schedules.cpp
                           ${PROJECT_SOURCE_DIR}/app/my_frame.cpp
                           ${PROJECT_SOURCE_DIR}/app/status_announcer_none.cpp
                           ${PROJECT_SOURCE_DIR}/worker/background_worker.cpp)

foreach(checker task_schedules demo_schedules)
    add_schedules(${checker} "" ${${checker}_sources})
    add_test(NAME ${checker} COMMAND ${checker} --bound 3)
    set_tests_properties(${checker} PROPERTIES LABELS "schedules" TIMEOUT 600)
endforeach()
# The deeper searches take hours: for a person to run by hand.
option(MTP_SCHEDULES_DEEP "Also explore four preemptions, and a long random search" OFF)
if(MTP_SCHEDULES_DEEP)
    foreach(checker task_schedules demo_schedules)
        add_test(NAME ${checker}_deep COMMAND ${checker} --bound 4)
        add_test(NAME ${checker}_random COMMAND ${checker} --random 20000)
        set_tests_properties(${checker}_deep ${checker}_random
                             PROPERTIES LABELS "schedules_deep" TIMEOUT 36000)
    endforeach()
endif()

# The planted faults that an order of the threads shows, each with its
# checker and the combination that shows it: the checker must fail there,
# with the failing schedule and the line that replays it. What it prints is
# kept for docs/pattern.md.
set(schedule_faults
    "task_released_before_finished task_schedules frame/polls/destroy/nothing"
    "task_destructor_does_not_wait task_schedules frame/polls/destroy/nothing"
    "task_destructor_without_stop task_schedules frame/blocks/destroy/nothing"
    "task_record_not_shared task_schedules frame/polls/none/nothing"
    "task_interrupt_freed_under_callback task_schedules frame/blocks/stop/nothing"
    "task_outcome_after_finished task_schedules frame/polls/none/nothing"
    "task_error_left_in_record task_schedules frame/throws/none/nothing"
    "task_close_destroys_window task_schedules frame/polls/close/nothing"
    "task_stop_misses_interrupt task_schedules frame/blocks/stop/nothing"
    "task_hides_modal_dialog task_schedules dialog/polls/close/nothing"
    "task_reads_itself_after_handler task_schedules panel/polls/none/ends_window"
    "task_close_of_own_window_only task_schedules panel/polls/close/nothing"
    "task_exception_escapes task_schedules frame/throws/none/nothing"
    "task_progress_every_unit task_schedules frame/polls/none/nothing"
    "result_after_finished demo_schedules frame/runs/none"
    "released_before_finished demo_schedules frame/runs/destroy"
    "thread_holds_no_reference demo_schedules frame/runs/none"
    "abort_read_only_at_end demo_schedules frame/runs/abort"
    "abort_state_kept demo_schedules frame/runs/abort+start"
    "close_not_vetoed demo_schedules frame/runs/close"
    "close_without_abort demo_schedules frame/runs/close"
    "close_forgotten demo_schedules frame/runs/close"
    "destructor_does_not_wait demo_schedules frame/runs/destroy"
    "destructor_without_abort demo_schedules frame/runs/destroy"
    "start_failure_keeps_record demo_schedules frame/no_thread/none")
foreach(entry IN LISTS schedule_faults)
    separate_arguments(entry)
    list(GET entry 0 fault)
    list(GET entry 1 checker)
    list(GET entry 2 combination)
    set(target ${checker}_${fault})
    add_schedules(${target} ${fault} ${${checker}_sources})
    add_test(NAME ${target}
             COMMAND sh -c "\"$0\" \"$@\" | tee ${schedule_outputs}/${fault}.out"
                     $<TARGET_FILE:${target}> --bound 3 ${combination})
    string(REPLACE "+" "[+]" pattern "${combination}: FAILED.*replay: ${checker} --replay")
    set_tests_properties(${target} PROPERTIES LABELS "schedules" TIMEOUT 120
                                              PASS_REGULAR_EXPRESSION "${pattern}"
                                              FIXTURES_SETUP schedule_outputs)
endforeach()
