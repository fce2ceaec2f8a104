# Faults planted in the program, one per patch here, each breaking one rule
# of the pattern. The trace check must reject the traced builds of those that
# change a step (trace/trace.cmake); the window and worker tests, built with a
# fault planted, must fail where a test can see it (the test `faults`). What
# each one's failure looks like is what docs/pattern.md shows.

# plant_fault(NAME FRAME_VAR WORKER_VAR): the window's and the worker's
# sources with the fault NAME planted in a copy of the one it names.
function(plant_fault name frame_var worker_var)
    set(patch ${PROJECT_SOURCE_DIR}/tests/faults/${name}.patch)
    set(frame ${PROJECT_SOURCE_DIR}/app/my_frame.cpp)
    set(worker ${PROJECT_SOURCE_DIR}/worker/background_worker.cpp)
    file(STRINGS ${patch} target REGEX "^\\+\\+\\+ ")
    string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" target "${target}")
    get_filename_component(target_name ${target} NAME)
    set(planted ${CMAKE_BINARY_DIR}/tests/faults/${name}/${target_name})
    if(NOT TARGET plant_${name})
        add_custom_command(OUTPUT ${planted}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/faults/${name}
                           COMMAND patch --silent --fuzz=0 --no-backup-if-mismatch
                                   -o ${planted} ${PROJECT_SOURCE_DIR}/${target} -i ${patch}
                           DEPENDS ${PROJECT_SOURCE_DIR}/${target} ${patch}
                           COMMENT "Planting the fault ${name}"
                           VERBATIM)
        add_custom_target(plant_${name} DEPENDS ${planted})
    endif()
    if(target_name STREQUAL "my_frame.cpp")
        set(frame ${planted})
    else()
        set(worker ${planted})
    endif()
    set(${frame_var} ${frame} PARENT_SCOPE)
    set(${worker_var} ${worker} PARENT_SCOPE)
endfunction()

# The tests that each fault must fail: the test program, and the one test
# that shows it, chosen so that it fails whatever the scheduler does. A fault
# whose failure needs AddressSanitizer's eyes is built with it (ASAN).
# Faults that no test of the shipped build catches without help from the
# scheduler are left to the model and the trace check: the thread letting go
# of the window before it queues finished, and a close mid-run destroying
# the window at once, which the destructor's wait then saves.
set(fault_tests
    "result_after_finished worker_tests Parameters/CompletedRun.*/0"
    "abort_read_only_at_end frame_tests FrameTest.AbortEndsTheRunWithTheGaugeWhereTheLastTickPutIt"
    "thread_holds_no_reference worker_tests ThreadedRun.OwnerMayLetGoOfTheRecordAsSoonAsFinishedIsQueued ASAN"
    "close_not_vetoed frame_tests MomentsAndKinds/CloseDuringRun.*/MidRun_Vetoable"
    "close_without_abort frame_tests MomentsAndKinds/CloseDuringRun.*/MidRun_Vetoable"
    "close_forgotten frame_tests MomentsAndKinds/CloseDuringRun.*/MidRun_Vetoable"
    "destructor_does_not_wait frame_tests MomentsAndKinds/CloseDuringRun.*/MidRun_Destroy"
    "destructor_without_abort frame_tests MomentsAndKinds/CloseDuringRun.*/MidRun_Destroy"
    "abort_state_kept frame_tests FrameTest.NextRunKeepsGaugeAndStatusUntilItsOwnNotificationsArriveThenShowsItsOwnEnd"
    "start_failure_keeps_record frame_tests FrameTest.StartThatCannotCreateItsThreadLeavesTheWindowReadyForTheNextRun")

set(fault_args "")
foreach(entry IN LISTS fault_tests)
    separate_arguments(entry)
    list(GET entry 0 fault)
    list(GET entry 1 program)
    list(GET entry 2 filter)
    plant_fault(${fault} frame worker)
    # Only the planted copy: the libraries' own objects for the rest.
    set(planted "")
    foreach(source IN ITEMS ${frame} ${worker})
        if(source MATCHES "^${CMAKE_BINARY_DIR}/")
            list(APPEND planted ${source})
        endif()
    endforeach()
    set(target ${program}_${fault})
    if(program STREQUAL "worker_tests")
        add_executable(${target} ${planted} $<TARGET_OBJECTS:worker_test_objects>)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/worker)
        target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
    else()
        add_executable(${target} ${planted} $<TARGET_OBJECTS:frame_test_objects>)
        target_link_libraries(${target} PRIVATE gui_support test_support)
    endif()
    target_link_options(${target} PRIVATE ${MTP_EXPORT_PTHREAD_CREATE})
    if("ASAN" IN_LIST entry)
        target_compile_options(${target} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
        target_link_options(${target} PRIVATE -fsanitize=address)
    endif()
    list(APPEND fault_args ${fault}=$<TARGET_FILE:${target}>:${filter})
endforeach()

add_test(NAME faults
         COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run.py
                 --work ${CMAKE_BINARY_DIR}/tests/faults ${fault_args})
set_tests_properties(faults PROPERTIES LABELS "faults" TIMEOUT 300
                                       FIXTURES_SETUP fault_outputs)
