# Faults planted in the program and in the background task (task/), one per
# patch here, each breaking one rule of the pattern; one is a work's mistake,
# planted in the work that the race detector's test gives the piece. The
# trace check must reject the traced builds of those that change a step
# (trace/trace.cmake); the window and worker tests, built with a fault
# planted, must fail where a test can see it (the test `faults`); the race
# detector must fail on each (schedules/schedules.cmake). What each one's
# failure looks like is what docs/pattern.md shows.

# plant_fault(NAME TARGET PLANTED_VAR): a copy of the source file that the
# patch NAME names, with the fault planted, for TARGET to compile in place of
# the file. One command makes the copy for every target that uses it, through
# the custom target that they all depend on.
function(plant_fault name target planted_var)
    set(patch ${PROJECT_SOURCE_DIR}/tests/faults/${name}.patch)
    file(STRINGS ${patch} source REGEX "^\\+\\+\\+ ")
    string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" source "${source}")
    get_filename_component(source_name ${source} NAME)
    set(planted ${CMAKE_BINARY_DIR}/tests/faults/${name}/${source_name})
    if(NOT TARGET plant_${name})
        add_custom_command(OUTPUT ${planted}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/faults/${name}
                           COMMAND patch --silent --fuzz=0 --no-backup-if-mismatch
                                   -o ${planted} ${PROJECT_SOURCE_DIR}/${source} -i ${patch}
                           DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${patch}
                           COMMENT "Planting the fault ${name}"
                           VERBATIM)
        add_custom_target(plant_${name} DEPENDS ${planted})
    endif()
    add_dependencies(${target} plant_${name})
    set(${planted_var} ${planted} PARENT_SCOPE)
endfunction()

# The tests that each fault must fail: the test program, and the one test
# that shows it, chosen so that it fails whatever the scheduler does. A fault
# whose failure needs AddressSanitizer's eyes is built with it (ASAN).
# The fault that no test of the shipped build catches without help from the
# scheduler is left to the model and the trace check: the thread letting go
# of the window before it queues finished.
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
    "start_failure_keeps_record frame_tests FrameTest.StartThatCannotCreateItsThreadLeavesTheWindowReadyForTheNextRun"
    "task_exception_escapes task_tests TaskRun.WorkThatThrowsFailsWithWhatItThrewAndIsStillReleased"
    "task_progress_every_unit task_tests Progress/UnitCounts.EachPositionOnceInOrderEndingFull/7"
    "task_stop_misses_interrupt task_tests TaskRun.StopRunsTheRegisteredInterruptOfBlockedWork"
    "task_outcome_after_finished task_tests TaskRun.OutcomeWrittenBeforeFinishedIsQueuedAndReleasedAfter"
    "task_close_destroys_window background_task_tests BackgroundTaskTest.HeldCloseGoesToTheWindowsOwnHandlingWhichMayRefuseIt"
    "task_close_of_own_window_only background_task_tests BackgroundTaskInAPanel.HoldsTheCloseOfItsFrame"
    "task_reads_itself_after_handler background_task_tests Ends/OutcomeHandler.MayEndTheWindowThatOwnsTheTask/0 ASAN"
    "task_error_left_in_record background_task_tests BackgroundTaskTest.ErrorIsDestroyedOnTheGuiThreadWhenTheRunsThreadLetsGoLast"
    "task_hides_modal_dialog background_task_tests ClosedBy/ModalDialog.ReturnsFromShowModalOnceTheRunHasEndedAndIsLeftToItsOwner/0")

set(fault_args "")
foreach(entry IN LISTS fault_tests)
    separate_arguments(entry)
    list(GET entry 0 fault)
    list(GET entry 1 program)
    list(GET entry 2 filter)
    set(target ${program}_${fault})
    if(program STREQUAL "worker_tests")
        add_executable(${target} $<TARGET_OBJECTS:worker_test_objects>)
        target_link_libraries(${target} PRIVATE test_support GTest::gtest_main)
    elseif(program STREQUAL "background_task_tests")
        # The window's side is a header: its planted copy comes first on the
        # include path, for the test's own translation unit.
        add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/gui_main.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/background_task_test.cpp)
        target_link_libraries(${target} PRIVATE wxBackgroundTask::wxBackgroundTask gui_support test_support)
    elseif(program STREQUAL "task_tests")
        add_executable(${target} $<TARGET_OBJECTS:task_test_objects>)
        target_link_libraries(${target} PRIVATE wxBackgroundTask::wxBackgroundTask test_support GTest::gtest_main)
    else()
        add_executable(${target} $<TARGET_OBJECTS:frame_test_objects>)
        target_link_libraries(${target} PRIVATE gui_support test_support)
    endif()
    # The planted copy alone: the libraries' own objects for the rest.
    plant_fault(${fault} ${target} planted)
    if(planted MATCHES "\\.h$")
        get_filename_component(planted_dir ${planted} DIRECTORY)
        target_include_directories(${target} BEFORE PRIVATE ${planted_dir})
    else()
        target_sources(${target} PRIVATE ${planted})
    endif()
    target_link_options(${target} PRIVATE ${MTP_EXPORT_PTHREAD_CREATE})
    if("ASAN" IN_LIST entry)
        # Not inlined, so that its report names the function that read freed memory.
        target_compile_options(${target} PRIVATE -fsanitize=address -fno-omit-frame-pointer
                                                 -fno-inline)
        target_link_options(${target} PRIVATE -fsanitize=address)
    endif()
    list(APPEND fault_args ${fault}=$<TARGET_FILE:${target}>:${filter})
endforeach()

add_test(NAME faults
         COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run.py
                 --work ${CMAKE_BINARY_DIR}/tests/faults ${fault_args})
set_tests_properties(faults PROPERTIES LABELS "faults" TIMEOUT 300
                                       FIXTURES_SETUP fault_outputs)
