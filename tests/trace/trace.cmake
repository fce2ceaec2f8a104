# Trace validation: the window and its worker built with every protocol step
# recorded (MTP_TRACE_STEPS), driven through scenarios, and each trace checked
# against the model with SPIN. Builds with faults planted (../faults) must
# each yield a trace that the model rejects.

# A run scaled down to 6 slices of 10 ms with 3 ticks: the shipped run's tick
# interval of 2 slices (100 steps, 50 ticks), and a slice with a tick, one
# without, and a last one before the fresh read, as every run has.
set(MTP_TRACE_MSECONDS 60)
set(MTP_TRACE_SLICES 6)
set(MTP_TRACE_TICKS 3)

# The recorder and the scenario driver, shared by the sound and the faulty builds.
add_library(trace_driver OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenarios.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/gui_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/thread_start_failure.cpp)
target_compile_definitions(trace_driver PRIVATE MTP_TRACE_STEPS
                           MTP_TRACE_SLICES=${MTP_TRACE_SLICES} MTP_TRACE_TICKS=${MTP_TRACE_TICKS})
target_include_directories(trace_driver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..
                                                ${PROJECT_SOURCE_DIR}/worker ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(trace_driver PRIVATE app_platform wxBackgroundTask::wxBackgroundTask)

# add_traced_program(NAME [FAULT]): the window and the worker from their own
# sources, or with FAULT (faults/FAULT.patch) planted in one of them.
function(add_traced_program name)
    set(frame ${PROJECT_SOURCE_DIR}/app/my_frame.cpp)
    set(worker ${PROJECT_SOURCE_DIR}/worker/background_worker.cpp)
    add_executable(${name} $<TARGET_OBJECTS:trace_driver>)
    if(ARGC GREATER 1)
        plant_fault(${ARGV1} ${name} planted)
        if(planted MATCHES "/my_frame.cpp$")
            set(frame ${planted})
        else()
            set(worker ${planted})
        endif()
    endif()
    target_sources(${name} PRIVATE ${frame} ${worker})
    target_compile_definitions(${name} PRIVATE MTP_TRACE_STEPS
        "MTP_RUN_PARAMS=${MTP_TRACE_MSECONDS},${MTP_TRACE_SLICES},${MTP_TRACE_TICKS}")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/worker ${PROJECT_SOURCE_DIR}/app)
    target_link_libraries(${name} PRIVATE app_platform wxBackgroundTask::wxBackgroundTask Threads::Threads ${CMAKE_DL_LIBS})
    target_link_options(${name} PRIVATE ${MTP_EXPORT_PTHREAD_CREATE})
endfunction()

add_traced_program(trace_scenarios)

# The faults that change which steps the program takes, or their order. The
# others change only what no step records: who owns the record, what the
# status says, or a close that is never carried out (a trace that stops is
# only cut short; liveness stays with the model's own searches).
set(trace_faults abort_read_only_at_end close_not_vetoed close_without_abort
    destructor_does_not_wait destructor_without_abort released_before_finished
    result_after_finished start_failure_keeps_record)
set(fault_args "")
foreach(fault IN LISTS trace_faults)
    add_traced_program(trace_fault_${fault} ${fault})
    list(APPEND fault_args --fault ${fault}=$<TARGET_FILE:trace_fault_${fault}>)
endforeach()

add_test(NAME trace
         COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/validate.py
                 --program $<TARGET_FILE:trace_scenarios> ${fault_args}
                 --work ${CMAKE_CURRENT_BINARY_DIR}/traces)
set_tests_properties(trace PROPERTIES LABELS "trace" TIMEOUT 300 FIXTURES_SETUP trace_outputs)
