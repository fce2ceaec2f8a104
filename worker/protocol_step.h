#pragma once

// The steps of the run, abort and close protocol between the window and a
// run's thread, named as model/protocol.pml names them.
//
// A traced build (MTP_TRACE_STEPS, made by tests/trace) records each step as
// it happens, and the model checker then decides whether the program's run
// is a run of the model. The shipped build compiles Step to its operation
// alone and RecordStep to nothing: the program carries no recording.

#include <type_traits>
#include <utility>

#ifdef MTP_TRACE_STEPS
#include <mutex>
#endif

enum class StepId {
    Start,          // the thread created (true) or not (the operation threw)
    AbortClick,     // the abort requested: by the abort button,
    AbortClose,     // by a close that was vetoed,
    AbortDestroy,   // by the destructor
    CloseVetoed,    // a close postponed until the run has ended
    CloseAccepted,  // a close carried out; value: whether it could have been vetoed
    WaitBegun,      // the wait for a run's release
    WaitEnded,
    WindowLetsGo,  // the window's reference to the run record let go
    ThreadLetsGo,  // the thread's reference to it let go
    Queue,         // a notification queued; value: its id
    Handle,        // a notification about to be handled; value: its id
    Check,         // the abort flag read after a slice; value: what was read
    FinalCheck,    // the fresh read after the last slice
    Result,        // the result string written
    Released,      // the run is done with the window
    Destroyed,     // the window is gone
};

#ifdef MTP_TRACE_STEPS
// The recorder, linked into traced builds only (tests/trace/recorder.cpp).
namespace protocol_trace {
// May hold the calling thread at a step that a test chose, outside the lock.
void Arrive(StepId step, const void* run);
// Held while a step's operation happens and its record is taken, so that
// the trace's order is the order in which the two threads' steps happened.
std::mutex& Order();
void Record(StepId step, const void* run, int value);
}  // namespace protocol_trace
#endif

// Performs the shared operation of one step and returns its result, which
// is recorded as the step's value (a flag read, a notification id). An
// operation that throws is recorded with the value 0.
template <typename Operation>
decltype(auto) Step(StepId step, const void* run, Operation&& operation) {
#ifdef MTP_TRACE_STEPS
    protocol_trace::Arrive(step, run);
    const std::lock_guard<std::mutex> order(protocol_trace::Order());
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Operation>>) {
            std::forward<Operation>(operation)();
            protocol_trace::Record(step, run, 0);
        } else {
            auto result = std::forward<Operation>(operation)();
            protocol_trace::Record(step, run, static_cast<int>(result));
            return result;
        }
    } catch (...) {
        protocol_trace::Record(step, run, 0);
        throw;
    }
#else
    (void)step;
    (void)run;
    return std::forward<Operation>(operation)();
#endif
}

// A step that shares nothing with the other thread, recorded in its place.
inline void RecordStep(StepId step, const void* run, int value = 0) {
#ifdef MTP_TRACE_STEPS
    Step(step, run, [value] { return value; });
#else
    (void)step;
    (void)run;
    (void)value;
#endif
}
