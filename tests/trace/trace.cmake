# Trace validation: the window and its worker built with every protocol step
# recorded (MTP_TRACE_STEPS), driven through scenarios, and each trace checked
# against the model with SPIN. Builds with faults planted, one per patch in
# faults/, must each yield a trace that the model rejects.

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
target_link_libraries(trace_driver PRIVATE app_platform)

# add_traced_program(NAME [PATCH]): the window and the worker from their own
# sources, or with PATCH applied to one of them.
function(add_traced_program name)
    set(frame ${PROJECT_SOURCE_DIR}/app/my_frame.cpp)
    set(worker ${PROJECT_SOURCE_DIR}/worker/background_worker.cpp)
    if(ARGC GREATER 1)
        set(patch ${ARGV1})
        # The patch names the file it plants its fault in.
        file(STRINGS ${patch} target REGEX "^\\+\\+\\+ ")
        string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" target "${target}")
        get_filename_component(target_name ${target} NAME)
        set(planted ${CMAKE_CURRENT_BINARY_DIR}/faults/${name}/${target_name})
        add_custom_command(OUTPUT ${planted}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/faults/${name}
                           COMMAND patch --silent --fuzz=0 --no-backup-if-mismatch
                                   -o ${planted} ${PROJECT_SOURCE_DIR}/${target} -i ${patch}
                           DEPENDS ${PROJECT_SOURCE_DIR}/${target} ${patch}
                           COMMENT "Planting the fault ${name}"
                           VERBATIM)
        if(target_name STREQUAL "my_frame.cpp")
            set(frame ${planted})
        else()
            set(worker ${planted})
        endif()
    endif()
    add_executable(${name} ${frame} ${worker} $<TARGET_OBJECTS:trace_driver>)
    target_compile_definitions(${name} PRIVATE MTP_TRACE_STEPS
        "MTP_RUN_PARAMS=${MTP_TRACE_MSECONDS},${MTP_TRACE_SLICES},${MTP_TRACE_TICKS}")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/worker ${PROJECT_SOURCE_DIR}/app)
    target_link_libraries(${name} PRIVATE app_platform Threads::Threads ${CMAKE_DL_LIBS})
    target_link_options(${name} PRIVATE ${MTP_EXPORT_PTHREAD_CREATE})
endfunction()

add_traced_program(trace_scenarios)
file(GLOB fault_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/faults/*.patch)
set(fault_args "")
foreach(patch IN LISTS fault_patches)
    get_filename_component(fault ${patch} NAME_WE)
    add_traced_program(trace_fault_${fault} ${patch})
    list(APPEND fault_args --fault ${fault}=$<TARGET_FILE:trace_fault_${fault}>)
endforeach()

add_test(NAME trace
         COMMAND ${MTP_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/validate.py
                 --program $<TARGET_FILE:trace_scenarios> ${fault_args}
                 --work ${CMAKE_CURRENT_BINARY_DIR}/traces)
set_tests_properties(trace PROPERTIES LABELS "trace" TIMEOUT 300)
