#pragma once

// BackgroundTask: runs a program's work on a thread of its own while its
// window stays responsive, and tells the window, on the GUI thread, how the
// run ended. A window keeps one as a member and gives it the work; the piece
// keeps the rules that make that safe:
// - the outcome comes once, on the GUI thread: the work's result, its
//   cancellation, or what it threw, caught on its thread;
// - a close of the top-level window mid-run, wherever the task lives in it,
//   is held: the work is asked to stop, a frame hides at once, and once the
//   run has ended the close is handed back to the window's own handling, as
//   if it came then. The piece never destroys a window: the window's own
//   handling decides (a frame's handler may still refuse), and the owner
//   destroys it as it would without the piece;
// - a destruction that cannot wait (the window's destructor) asks the work
//   to stop and waits for the run to let go of the window: one unit of work,
//   or the time the work's registered interrupt takes;
// - a thread that cannot be created ends the run at once, as NotStarted;
// - what the work holds is destroyed on its thread before the run lets go
//   of the window, and its result and error on the GUI thread, which alone
//   may destroy the toolkit's objects (an image, a bitmap);
// - the outcome handler may destroy the window, start the next run or run
//   an event loop: nothing of the task is touched afterwards unless it is
//   still there;
// - each run has a record of its own, so each starts clean;
// - while a run is on, the start control is disabled; the focus, if it was
//   on the start control, moves to the control that stops the run, and
//   when the run ends comes back to the start control if it is still there
//   or nowhere;
// - each run's gauge starts empty; it pulses while the work cannot tell its
//   total.

#include "task_run.h"

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/gauge.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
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
    using Outcome = TaskOutcome<Result>;
    using OutcomeHandler = std::function<void(const Outcome&)>;

    // window: the window whose work this is, made with its parent, which
    // must outlive the task (make the task a member of it): a frame, a
    // dialog, or a panel or page in one. onOutcome runs on the GUI thread
    // once for each run, except for a run that a close cut short: one whose
    // held close went through, or that a destruction ended.
    BackgroundTask(wxWindow* window, OutcomeHandler onOutcome);
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // The controls the task looks after, each optional: start is disabled
    // while a run is on, stop then takes the focus from it, and the gauge
    // follows the work's progress.
    void SetControls(wxWindow* start, wxWindow* stop, wxGauge* gauge);

    // Starts work, any callable (move-only ones too) that takes a
    // TaskControl& and returns a Result, on a thread of its own, and returns
    // at once; false if a run is on already. A thread that cannot be created
    // ends the run here, with the outcome NotStarted.
    template <typename Work>
    bool Start(Work work);
    // Asks the running work to stop; nothing if none runs.
    void Stop();
    bool IsRunning() const { return m_run != nullptr; }

private:
    void OnRange(wxThreadEvent& event);
    void OnPosition(wxThreadEvent& event);
    void OnPulse(wxThreadEvent& event);
    void OnFinished(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnButton(wxCommandEvent& event);
    bool EndsTheDialog(int id) const;
    void Hold(const wxEvent& close);
    bool HandBackTheClose();
    void StopPulsing();
    void ReadyForNextRun();

    // The top-level window that the user closes, wherever the task's own
    // window is in it; the same as a dialog, if it is one.
    wxWindow* const m_top;
    const wxDialog* const m_dialog;
    const OutcomeHandler m_onOutcome;
    // The runs' event sink, pushed onto the top-level window's chain of
    // handlers, where it sees the window's close and its buttons' clicks
    // before the window's own handlers do.
    wxEvtHandler m_handler;
    wxTimer m_pulse{&m_handler};
    wxWindow* m_start = nullptr;
    wxWindow* m_stop = nullptr;
    wxGauge* m_gauge = nullptr;
    // The active run's record, shared with its thread; null when idle.
    task_sync::Shared<TaskRunOf<Result>> m_run;
    // A close that came mid-run (or a click that ends a dialog), held until
    // the run has ended; and whether the window was hidden for it.
    std::unique_ptr<wxEvent> m_heldClose;
    bool m_hidden = false;
    // Expires with the task: a handler that may destroy the task's window
    // is followed by a look at it, never by a touch of the task itself.
    const std::shared_ptr<int> m_alive = std::make_shared<int>();
};

// ---------------------------------------------------------------------------

// Lifetime invariant between the window and a run's thread: the thread uses
// this task's handler (its event sink) until the run is released, that is
// until it has queued its finished notification, and never after. The
// handler is pushed onto the top-level window's chain of event handlers, so
// it sees the window's close before the window's own handlers do:
// - a close that can be vetoed is held until the finished notification has
//   been handled, which leaves m_run null; only then does the window's own
//   handling see it, and whatever it does the run is over;
// - a destruction that cannot be refused asks the work to stop and waits in
//   the destructor for the release. The finished notification then still
//   sits in the handler's queue, and the toolkit deletes it with the queue.
// The record itself is shared, so neither side can free it under the other.
template <typename Result>
BackgroundTask<Result>::BackgroundTask(wxWindow* window, OutcomeHandler onOutcome)
    : m_top(wxGetTopLevelParent(window) != nullptr ? wxGetTopLevelParent(window) : window),
      m_dialog(dynamic_cast<const wxDialog*>(m_top)),
      m_onOutcome(std::move(onOutcome)) {
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnRange(e); }, TaskRun::ID_RANGE);
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnPosition(e); }, TaskRun::ID_POSITION);
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnPulse(e); }, TaskRun::ID_PULSE);
    m_handler.Bind(
        wxEVT_THREAD, [this](wxThreadEvent& e) { OnFinished(e); }, TaskRun::ID_FINISHED);
    m_handler.Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(e); });
    m_handler.Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnButton(e); });
    m_handler.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_gauge) m_gauge->Pulse();
    });
    m_top->PushEventHandler(&m_handler);
}

template <typename Result>
BackgroundTask<Result>::~BackgroundTask() {
    if (m_run) {
        m_run->RequestStop();
        m_run->WaitUntilReleased();
        // Destroyed here, not on the run's thread, should it let go last.
        m_run->TakeResult();
        m_run->TakeError();
        m_run.reset();
    }
    m_top->RemoveEventHandler(&m_handler);
}

template <typename Result>
void BackgroundTask<Result>::SetControls(wxWindow* start, wxWindow* stop, wxGauge* gauge) {
    m_start = start;
    m_stop = stop;
    m_gauge = gauge;
}

template <typename Result>
template <typename Work>
bool BackgroundTask<Result>::Start(Work work) {
    if (m_run) return false;
    // The disabled control loses the focus; a keyboard or screen-reader user
    // lands on the control that stops the run, not on no control at all.
    const wxWindow* focus = wxWindow::FindFocus();
    if (m_start) m_start->Disable();
    if (m_stop && (focus == nullptr || focus == m_start)) m_stop->SetFocus();
    // Each run fills the gauge from empty, not from where the last one left it.
    if (m_gauge) m_gauge->SetValue(0);
    // Without a gauge, no progress is sent at all.
    m_run = task_sync::MakeShared<TaskRunOf<Result>>(&m_handler, m_gauge ? m_gauge->GetRange() : 0);
    std::exception_ptr notStarted;
    try {
        m_run->Start(std::move(work));
        return true;
    } catch (const std::system_error&) {
        notStarted = std::current_exception();
    }
    // No thread, so no finished notification will ever come: end the run here.
    m_run.reset();
    const std::weak_ptr<int> alive = m_alive;
    m_onOutcome(Outcome(TaskEnd::NotStarted, nullptr, notStarted));
    // Unless the handler has destroyed the task, or started the next run.
    if (!alive.expired() && !m_run) ReadyForNextRun();
    return false;
}

template <typename Result>
void BackgroundTask<Result>::Stop() {
    if (m_run) m_run->RequestStop();
}

template <typename Result>
void BackgroundTask<Result>::OnRange(wxThreadEvent& event) {
    StopPulsing();
    if (m_gauge) m_gauge->SetRange(event.GetInt());
}

template <typename Result>
void BackgroundTask<Result>::OnPosition(wxThreadEvent& event) {
    StopPulsing();
    if (m_gauge) m_gauge->SetValue(event.GetInt());
}

template <typename Result>
void BackgroundTask<Result>::OnPulse(wxThreadEvent&) {
    // On the GUI thread's own time: the work sends this once, however many
    // units it goes on to do.
    if (!m_gauge) return;
    m_gauge->Pulse();
    m_pulse.Start(100);
}

template <typename Result>
void BackgroundTask<Result>::OnFinished(wxThreadEvent&) {
    // The window lets go of the record here; the result and the error,
    // taken out of it, are destroyed on this thread, whichever thread lets
    // go of the record last.
    const auto run = std::move(m_run);
    const std::unique_ptr<Result> result = run->TakeResult();
    const std::exception_ptr error = run->TakeError();
    const bool pulsed = m_pulse.IsRunning();
    StopPulsing();
    // A run that did not complete leaves no pulse behind it.
    if (pulsed && m_gauge) m_gauge->SetValue(0);
    const std::weak_ptr<int> alive = m_alive;
    // A close that went through (the window is closing, or its dialog has
    // ended) cut the run short, and its outcome is no one's. A refused one
    // leaves the task there, and the outcome comes as for any run.
    if (!m_heldClose || !HandBackTheClose()) m_onOutcome(Outcome(run->End(), result.get(), error));
    // Unless a handler has destroyed the task, or started the next run.
    if (!alive.expired() && !m_run) ReadyForNextRun();
}

template <typename Result>
void BackgroundTask<Result>::OnClose(wxCloseEvent& event) {
    if (!m_run || !event.CanVeto()) {
        // Idle, or a close that cannot wait: the window's own handling, and
        // the destructor's stop and wait.
        event.Skip();
        return;
    }
    event.Veto();
    Hold(event);
}

template <typename Result>
void BackgroundTask<Result>::OnButton(wxCommandEvent& event) {
    // A click that ends a dialog (Escape and the dialog's close box click
    // its Cancel button) is a close too.
    if (m_run && EndsTheDialog(event.GetId())) {
        Hold(event);
        return;
    }
    event.Skip();
}

// The ids that the dialog's own button handling ends it for.
template <typename Result>
bool BackgroundTask<Result>::EndsTheDialog(int id) const {
    if (m_dialog == nullptr) return false;
    const int escape = m_dialog->GetEscapeId();
    return id == m_dialog->GetAffirmativeId() || id == escape ||
           (id == wxID_CANCEL && escape == wxID_ANY);
}

template <typename Result>
void BackgroundTask<Result>::Hold(const wxEvent& close) {
    // A second close while one is held changes nothing.
    if (!m_heldClose) {
        m_heldClose.reset(close.Clone());
        m_heldClose->Skip(false);
    }
    m_run->RequestStop();
    // A frame hides, so the close feels immediate. A dialog stays: hiding a
    // modal one would end its ShowModal now, with the run still on.
    if (m_dialog == nullptr && m_top->IsShown()) {
        m_top->Hide();
        m_hidden = true;
    }
}

// The held close, handed to the window's own handling as if it came now;
// true if it went through: the window is closing, or its dialog has ended,
// or the window's handling has destroyed the task with it.
template <typename Result>
bool BackgroundTask<Result>::HandBackTheClose() {
    const std::unique_ptr<wxEvent> held = std::move(m_heldClose);
    const bool hidden = std::exchange(m_hidden, false);
    const std::weak_ptr<int> alive = m_alive;
    bool vetoed = false;
    if (held->GetEventType() == wxEVT_CLOSE_WINDOW) {
        vetoed = !m_top->Close();
    } else {
        m_top->GetEventHandler()->ProcessEvent(*held);
    }
    if (alive.expired()) return true;
    // Refused ("save changes?"): the window comes back.
    const bool closed = !vetoed && !m_top->IsShown();
    if (!closed && hidden) m_top->Show();
    return closed;
}

template <typename Result>
void BackgroundTask<Result>::StopPulsing() {
    if (m_pulse.IsRunning()) m_pulse.Stop();
}

template <typename Result>
void BackgroundTask<Result>::ReadyForNextRun() {
    if (!m_start) return;
    m_start->Enable();
    // The focus comes back only from where the run put it, or from nowhere:
    // not from a control that the user has chosen meanwhile.
    const wxWindow* focus = wxWindow::FindFocus();
    if (focus == nullptr || focus == m_stop || focus == m_start) m_start->SetFocus();
}
