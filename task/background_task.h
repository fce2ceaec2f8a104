#pragma once

// BackgroundTask: runs a program's work on a thread of its own while its
// window stays responsive, and tells the window, on the GUI thread, how the
// run ended. A window keeps one as a member and gives it the work; the piece
// keeps the rules that make that safe:
// - the outcome comes once, on the GUI thread: the work's result, its
//   cancellation, or what it threw, caught on its thread;
// - a close mid-run is vetoed: the window hides at once, the work is asked
//   to stop, and the window is destroyed when the run has ended;
// - a destruction that cannot wait (the window's destructor) asks the work
//   to stop and waits for the run to let go of the window: one unit of work,
//   or the time the work's registered interrupt takes;
// - a thread that cannot be created ends the run at once, as NotStarted;
// - what the work holds is destroyed on its thread before the run lets go
//   of the window, and its result on the GUI thread, which alone may
//   destroy the toolkit's objects (an image, a bitmap);
// - each run has a record of its own, so each starts clean;
// - while a run is on, the start control is disabled and the focus is on
//   the control that stops it; when it ends, the start control is enabled
//   and has the focus again;
// - each run's gauge starts empty.

#include "task_run.h"

#include <wx/event.h>
#include <wx/gauge.h>
#include <wx/window.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

// How one run ended, handed to the outcome handler on the GUI thread.
template <typename Result>
class TaskOutcome {
public:
    TaskEnd End() const { return m_end; }
    bool Completed() const { return m_end == TaskEnd::Completed; }
    bool Cancelled() const { return m_end == TaskEnd::Cancelled; }
    // Failed, or NotStarted: the run did not do its work.
    bool Failed() const { return m_end == TaskEnd::Failed || m_end == TaskEnd::NotStarted; }

    // The work's result: there when it returned (Completed, and Cancelled
    // work that returned what it had), null otherwise.
    Result* GetResult() const { return m_result; }

    // What the work threw (or, NotStarted, the std::system_error of the
    // thread's creation); null if it threw nothing.
    const std::exception_ptr& Error() const { return m_error; }
    // Rethrows it, for a handler that wants the exception itself.
    void Rethrow() const {
        if (m_error) std::rethrow_exception(m_error);
    }
    // Its message: what() of a std::exception, else empty. In the words of
    // whoever threw it, untranslated: the handler translates what it shows.
    std::string Message() const {
        if (!m_error) return {};
        try {
            std::rethrow_exception(m_error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return {};
        }
    }

private:
    template <typename>
    friend class BackgroundTask;
    TaskOutcome(TaskEnd end, Result* result, std::exception_ptr error)
        : m_end(end), m_result(result), m_error(std::move(error)) {}

    TaskEnd m_end;
    Result* m_result;
    std::exception_ptr m_error;
};

// Result: what the work returns, any movable type.
template <typename Result>
class BackgroundTask {
public:
    using Work = std::function<Result(TaskControl&)>;
    using Outcome = TaskOutcome<Result>;
    using OutcomeHandler = std::function<void(const Outcome&)>;

    // window: the window whose work this is, which must outlive the task
    // (make the task a member of it). onOutcome runs on the GUI thread once
    // for each run, except for a run that a close cut short: that window is
    // gone.
    BackgroundTask(wxWindow* window, OutcomeHandler onOutcome);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // The controls the task looks after, each optional: start is disabled
    // while a run is on, stop then has the focus, and the gauge follows the
    // work's progress.
    void SetControls(wxWindow* start, wxWindow* stop, wxGauge* gauge);

    // Starts the work on a thread of its own and returns at once; false if
    // a run is on already. A thread that cannot be created ends the run here,
    // with the outcome NotStarted.
    bool Start(Work work);
    // Asks the running work to stop; nothing if none runs.
    void Stop();
    bool IsRunning() const { return m_run != nullptr; }

private:
    void OnRange(wxThreadEvent& event);
    void OnPosition(wxThreadEvent& event);
    void OnFinished(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    void ReadyForNextRun();

    wxWindow* const m_window;
    const OutcomeHandler m_onOutcome;
    // The runs' event sink, pushed onto the window's chain of handlers.
    wxEvtHandler m_handler;
    wxWindow* m_start = nullptr;
    wxWindow* m_stop = nullptr;
    wxGauge* m_gauge = nullptr;
    // The active run's record, shared with its thread; null when idle.
    std::shared_ptr<TaskRunOf<Result>> m_run;
    // A close arrived during a run; the window goes once the run has ended.
    bool m_closePending = false;
};

// ---------------------------------------------------------------------------

// Lifetime invariant between the window and a run's thread: the thread uses
// this task's handler (its event sink) until the run is released, that is until it
// has queued its finished notification, and never after. The handler is
// pushed onto the window's chain of event handlers, so it sees the window's
// close before the window's own handlers do:
// - a close that can be vetoed is postponed until the finished notification
//   has been handled, which leaves m_run null;
// - a destruction that cannot be refused asks the work to stop and waits in
//   the destructor for the release. The finished notification then still
//   sits in the handler's queue, and the toolkit deletes it with the queue.
// The record itself is shared, so neither side can free it under the other.
template <typename Result>
BackgroundTask<Result>::BackgroundTask(wxWindow* window, OutcomeHandler onOutcome)
    : m_window(window), m_onOutcome(std::move(onOutcome)) {
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnRange(e); }, TaskRun::ID_RANGE);
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnPosition(e); }, TaskRun::ID_POSITION);
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnFinished(e); }, TaskRun::ID_FINISHED);
    m_handler.Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
    m_window->PushEventHandler(&m_handler);
}

template <typename Result>
BackgroundTask<Result>::~BackgroundTask() {
    if (m_run) {
        m_run->RequestStop();
        m_run->WaitUntilReleased();
        // Destroyed here, not on the run's thread, should it let go last.
        m_run->TakeResult();
        m_run.reset();
    }
    m_window->RemoveEventHandler(&m_handler);
}

template <typename Result>
void BackgroundTask<Result>::SetControls(wxWindow* start, wxWindow* stop, wxGauge* gauge) {
    m_start = start;
    m_stop = stop;
    m_gauge = gauge;
}

template <typename Result>
bool BackgroundTask<Result>::Start(Work work) {
    if (m_run) return false;
    if (m_start) m_start->Disable();
    // The disabled control loses the focus; a keyboard or screen-reader user
    // lands on the control that stops the run, not on no control at all.
    if (m_stop) m_stop->SetFocus();
    // Each run fills the gauge from empty, not from where the last one left it.
    if (m_gauge) m_gauge->SetValue(0);
    // Without a gauge, no progress is sent at all.
    m_run = std::make_shared<TaskRunOf<Result>>(&m_handler, m_gauge ? m_gauge->GetRange() : 0);
    try {
        m_run->Start(std::move(work));
    } catch (const std::system_error&) {
        // No thread, so no finished notification will ever come: end the run here.
        m_run.reset();
        m_onOutcome(Outcome(TaskEnd::NotStarted, nullptr, std::current_exception()));
        if (!m_run) ReadyForNextRun();
        return false;
    }
    return true;
}

template <typename Result>
void BackgroundTask<Result>::Stop() {
    if (m_run) m_run->RequestStop();
}

template <typename Result>
void BackgroundTask<Result>::OnRange(wxThreadEvent& event) {
    if (m_gauge) m_gauge->SetRange(event.GetInt());
}

template <typename Result>
void BackgroundTask<Result>::OnPosition(wxThreadEvent& event) {
    if (m_gauge) m_gauge->SetValue(event.GetInt());
}

template <typename Result>
void BackgroundTask<Result>::OnFinished(wxThreadEvent&) {
    // The window lets go of the record here; the result, taken out of it,
    // is destroyed on this thread, whichever thread lets go of it last.
    const auto run = std::move(m_run);
    const std::unique_ptr<Result> result = run->TakeResult();
    if (m_closePending) {
        m_window->Destroy();
        return;
    }
    m_onOutcome(Outcome(run->End(), result.get(), run->Error()));
    // Unless the handler has started the next run already.
    if (!m_run) ReadyForNextRun();
}

template <typename Result>
void BackgroundTask<Result>::OnClose(wxCloseEvent& event) {
    if (m_run && event.CanVeto()) {
        // Let the run end before the window goes; hidden meanwhile, so the
        // close feels immediate.
        event.Veto();
        m_closePending = true;
        m_run->RequestStop();
        m_window->Hide();
        return;
    }
    // Idle, or a close that cannot wait: the window's own handling, and the
    // destructor's stop and wait.
    event.Skip();
}

template <typename Result>
void BackgroundTask<Result>::ReadyForNextRun() {
    if (m_start) {
        m_start->Enable();
        m_start->SetFocus();
    }
}
