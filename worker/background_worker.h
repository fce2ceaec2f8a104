#pragma once

#include "task_sync.h"

#include <atomic>
#include <cstdint>
#include <string>

class wxEvtHandler;

// Window ids of the wxEVT_THREAD events that a run queues into its sink. They
// are allocated from the toolkit's event-type counter during static
// initialisation, in this order, and are only read afterwards.
extern const int ID_WORKER_FINISHED;
extern const int ID_WORKER_PROGRESS;
extern const int ID_WORKER_RANGE;

struct WorkerParams {
    std::uint32_t mseconds;   // total run time
    std::uint32_t steps;      // slice length is mseconds / steps
    std::uint32_t pbarSteps;  // the gauge's range for the run
};

// The record that the window and the worker thread share for one run; a
// record serves exactly one run.
//
// Ownership: the record is held by std::shared_ptr, once by its owner (the
// window) and once by the thread that Start launches, so whichever lets go last
// frees it; neither side can free it under the other's feet. Start therefore
// needs the record to be owned by a shared_ptr already.
//
// The sink and the result string are not owned: they must stay valid until the
// run is released (see WaitUntilReleased), the moment after which the worker
// thread touches neither of them again.
class BackgroundWorker : public task_sync::EnableShared<BackgroundWorker> {
public:
    explicit BackgroundWorker(wxEvtHandler* sink);
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Launches Run on a detached thread and returns at once. Throws
    // std::system_error if the thread cannot be created; nothing runs then.
    void Start(WorkerParams params, std::string* result);

    // The whole body of the worker thread; callable directly for a run on the
    // calling thread.
    void Run(WorkerParams params, std::string* result);

    // Queues one progress notification carrying value.
    void SendProgress(int value);

    // Blocks until Run has queued its finished notification. With the abort
    // requested beforehand this takes at most one slice.
    void WaitUntilReleased() const;
    bool IsReleased() const;

    // Set at construction, only read afterwards.
    wxEvtHandler* const m_sink;
    // Stored by the owner, read by the worker thread after every slice.
    std::atomic<bool> m_abortRequested{false};

private:
    void Send(int id, int value) const;

    task_sync::Signal m_released;
};
