// The window's side of the background task, in a real window with an event
// loop: the outcome of each kind delivered once on the GUI thread, the
// controls and the focus, and the rules for a close and a destruction
// mid-run with work that blocks until its interrupt.
#include "background_task.h"
#include "support/gui_input.h"
#include "support/thread_start_failure.h"
#include "support/wake_up_hook.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What a program's own window holds: its controls, the task as a member, and
// an outcome handler that records what it is told.
class TaskFrame : public wxFrame {
public:
    struct Seen {
        TaskEnd end;
        int result;  // -1 if none
        std::string message;
        std::thread::id on;
    };

    TaskFrame()
        : wxFrame(nullptr, wxID_ANY, "task"), m_task(this, [this](const auto& o) {
              m_seen.push_back({o.End(), o.GetResult() ? *o.GetResult() : -1, o.Message(),
                                std::this_thread::get_id()});
          }) {
        auto* panel = new wxPanel(this);
        m_start = new wxButton(panel, wxID_ANY, "Start");
        m_stop = new wxButton(panel, wxID_ANY, "Stop");
        m_gauge = new wxGauge(panel, wxID_ANY, 50);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_start);
        sizer->Add(m_stop);
        sizer->Add(m_gauge);
        panel->SetSizer(sizer);
        m_task.SetControls(m_start, m_stop, m_gauge);
    }

    wxButton* m_start;
    wxButton* m_stop;
    wxGauge* m_gauge;
    std::vector<Seen> m_seen;
    BackgroundTask<int> m_task;
};

// Work that blocks, as a read with no writer does, until the stop's
// interrupt; it says when it has blocked and when it has ended.
struct BlockingWork {
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = false;
    bool interrupted = false;
    std::atomic<bool> ended{false};

    std::function<int(TaskControl&)> Work() {
        return [this](TaskControl& task) {
            std::stop_callback interrupt(task.StopToken(), [this] {
                const std::lock_guard<std::mutex> lock(mutex);
                interrupted = true;
                changed.notify_all();
            });
            {
                std::unique_lock<std::mutex> lock(mutex);
                blocked = true;
                changed.notify_all();
                changed.wait(lock, [this] { return interrupted; });
            }
            ended = true;
            return 0;
        };
    }
    // Set by the stop's interrupt, on the thread that asks for the stop.
    bool Interrupted() {
        const std::lock_guard<std::mutex> lock(mutex);
        return interrupted;
    }
    void WaitUntilBlocked() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return blocked; });
    }
};

class BackgroundTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new TaskFrame;
        m_alive = m_frame;
        m_frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override {
        if (m_alive) m_frame->Destroy();
        ASSERT_TRUE(PumpUntil([&] { return !m_alive; }));
    }
    bool Ended(std::size_t runs) const { return m_frame->m_seen.size() >= runs; }

    TaskFrame* m_frame = nullptr;
    wxWeakRef<TaskFrame> m_alive;
};

TEST_F(BackgroundTaskTest,
       CompletedRunFillsTheGaugeAndHandsOverItsResultOnTheGuiThreadAndTheNextStartsEmpty) {
    ASSERT_TRUE(m_frame->m_task.Start([](TaskControl& task) {
        // Units that do not divide the gauge's 50 positions.
        for (int done = 1; done <= 115; ++done) task.Progress(done, 115);
        return 42;
    }));
    EXPECT_FALSE(m_frame->m_start->IsEnabled());
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == m_frame->m_stop; }))
        << "the focus on the control that stops the run";
    EXPECT_FALSE(m_frame->m_task.Start([](TaskControl&) { return 0; })) << "one run at a time";

    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    const auto& seen = m_frame->m_seen.front();
    EXPECT_EQ(seen.end, TaskEnd::Completed);
    EXPECT_EQ(seen.result, 42);
    EXPECT_EQ(seen.on, std::this_thread::get_id());
    EXPECT_EQ(m_frame->m_gauge->GetValue(), 50);
    EXPECT_TRUE(m_frame->m_start->IsEnabled());
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == m_frame->m_start; }));
    EXPECT_FALSE(m_frame->m_task.IsRunning());

    // The next run's gauge starts empty, not full from the run before.
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    EXPECT_EQ(m_frame->m_gauge->GetValue(), 0);
    work.WaitUntilBlocked();
    m_frame->m_task.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Ended(2); }));
}

TEST_F(BackgroundTaskTest, WorkThatThrowsFailsWithItsMessageAndTheNextRunWorks) {
    ASSERT_TRUE(m_frame->m_task.Start(
        [](TaskControl&) -> int { throw std::runtime_error("no such prime"); }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    EXPECT_EQ(m_frame->m_seen[0].end, TaskEnd::Failed);
    EXPECT_EQ(m_frame->m_seen[0].message, "no such prime");
    EXPECT_EQ(m_frame->m_seen[0].result, -1);
    EXPECT_TRUE(m_frame->m_start->IsEnabled());

    ASSERT_TRUE(m_frame->m_task.Start([](TaskControl&) { return 7; }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(2); }));
    EXPECT_EQ(m_frame->m_seen[1].end, TaskEnd::Completed);
    EXPECT_EQ(m_frame->m_seen[1].result, 7);
}

TEST_F(BackgroundTaskTest, StopInterruptsBlockedWorkAndTheRunEndsCancelled) {
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    m_frame->m_task.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    EXPECT_EQ(m_frame->m_seen[0].end, TaskEnd::Cancelled);
    EXPECT_TRUE(m_frame->m_start->IsEnabled());
}

TEST_F(BackgroundTaskTest, CloseMidRunIsVetoedAndTheWindowGoesWhenTheRunHasEnded) {
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    EXPECT_FALSE(m_frame->Close()) << "vetoed";
    EXPECT_FALSE(m_frame->IsShown()) << "hidden at once";
    ASSERT_TRUE(PumpUntil([&] { return !m_alive; })) << "destroyed once the run has ended";
    EXPECT_TRUE(work.ended);
}

TEST_F(BackgroundTaskTest, CloseWhileIdleIsTheWindowsOwn) {
    EXPECT_TRUE(m_frame->Close());
    ASSERT_TRUE(PumpUntil([&] { return !m_alive; }));
}

// A destruction that cannot wait for the event loop: the destructor asks the
// work to stop, whose interrupt ends its blocking call, and waits for the
// run to let go of the window before the window goes.
TEST_F(BackgroundTaskTest, DestructionMidRunInterruptsTheWorkAndWaitsForIt) {
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    delete m_frame;
    EXPECT_TRUE(work.ended) << "the run was over when the window went";
    EXPECT_FALSE(m_alive);
}

// A result may be the toolkit's (an image, a bitmap), which only the GUI
// thread may destroy: it is, whichever thread lets go of the run last.
TEST(BackgroundTaskResult, IsDestroyedOnTheGuiThread) {
    struct Result {
        std::shared_ptr<std::thread::id> destroyedOn = std::make_shared<std::thread::id>();
        Result() = default;
        Result(Result&&) = default;
        ~Result() {
            if (destroyedOn) *destroyedOn = std::this_thread::get_id();
        }
    };
    auto destroyedOn = std::make_shared<std::thread::id>();
    const auto work = [&](TaskControl&) {
        Result result;
        result.destroyedOn = destroyedOn;
        return result;
    };
    bool ended = false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "result");
    const wxWeakRef<wxFrame> alive = frame;
    std::optional<BackgroundTask<Result>> task;
    task.emplace(frame, [&](const auto&) { ended = true; });

    ASSERT_TRUE(task->Start(work));
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_EQ(*destroyedOn, std::this_thread::get_id()) << "after its outcome";

    *destroyedOn = {};
    ASSERT_TRUE(task->Start(work));
    // The destructor's path: it waits for the release, and the finished
    // notification is never handled.
    task.reset();
    EXPECT_EQ(*destroyedOn, std::this_thread::get_id()) << "by the destructor";

    frame->Destroy();
    ASSERT_TRUE(PumpUntil([&] { return !alive; }));
}

TEST_F(BackgroundTaskTest, ThreadThatCannotBeCreatedEndsTheRunAtOnce) {
    {
        const ScopedThreadStartFailure noThreads;
        EXPECT_FALSE(m_frame->m_task.Start([](TaskControl&) { return 1; }));
    }
    ASSERT_TRUE(Ended(1)) << "told at once, without the event loop";
    EXPECT_EQ(m_frame->m_seen[0].end, TaskEnd::NotStarted);
    EXPECT_EQ(m_frame->m_seen[0].message.empty(), false);
    EXPECT_TRUE(m_frame->m_start->IsEnabled());
    EXPECT_FALSE(m_frame->m_task.IsRunning());

    ASSERT_TRUE(m_frame->m_task.Start([](TaskControl&) { return 2; }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(2); }));
    EXPECT_EQ(m_frame->m_seen[1].result, 2);
}

// A close of the top-level window mid-run is held until the run has ended,
// then handed to the window's own handling, which may refuse it: the piece
// destroys no window. A program's close handler asks "save changes?" here,
// and its user says no the first time.
TEST_F(BackgroundTaskTest, HeldCloseGoesToTheWindowsOwnHandlingWhichMayRefuseIt) {
    int closesSeen = 0;
    m_frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
        if (++closesSeen == 1 && event.CanVeto()) {
            event.Veto();
            return;
        }
        event.Skip();
    });
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    EXPECT_FALSE(m_frame->Close()) << "held";
    EXPECT_EQ(closesSeen, 0) << "not the program's yet";
    EXPECT_FALSE(m_frame->IsShown()) << "hidden at once";

    ASSERT_TRUE(PumpUntil([&] { return Ended(1) || !m_alive; }));
    ASSERT_TRUE(m_alive) << "the window's handler refused, and the window is still there";
    EXPECT_EQ(closesSeen, 1);
    EXPECT_TRUE(m_frame->IsShown()) << "back, since its close was refused";
    EXPECT_EQ(m_frame->m_seen[0].end, TaskEnd::Cancelled) << "a refused close cut nothing short";
    EXPECT_TRUE(m_frame->m_start->IsEnabled());

    EXPECT_TRUE(m_frame->Close()) << "idle: the window's own at once";
    ASSERT_TRUE(PumpUntil([&] { return !m_alive; }));
    EXPECT_EQ(closesSeen, 2);
}

// A frame whose task lives in a panel of it, as a notebook's page would.
class PanelFrame : public wxFrame {
public:
    class Page : public wxPanel {
    public:
        explicit Page(wxWindow* parent)
            : wxPanel(parent), m_task(this, [this](const auto& o) {
                  if (onOutcome) onOutcome(o);
              }) {
            m_start = new wxButton(this, wxID_ANY, "Start");
            m_task.SetControls(m_start, nullptr, nullptr);
        }
        std::function<void(const TaskOutcome<int>&)> onOutcome;
        wxButton* m_start;
        BackgroundTask<int> m_task;
    };
    PanelFrame() : wxFrame(nullptr, wxID_ANY, "panel"), m_page(new Page(this)) {}
    Page* m_page;
};

TEST(BackgroundTaskInAPanel, HoldsTheCloseOfItsFrame) {
    auto* frame = new PanelFrame;
    const wxWeakRef<wxFrame> alive = frame;
    frame->Show();
    BlockingWork work;
    ASSERT_TRUE(frame->m_page->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    EXPECT_FALSE(frame->Close()) << "the frame's close held by its page's task";
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(work.Interrupted()) << "the work asked to stop";
    ASSERT_TRUE(PumpUntil([&] { return !alive; })) << "then closed by its own handling";
}

// The outcome handler may end the window that owns the task: a page that
// replaces itself when its work ends, also when no thread could be made;
// or a handler that runs an event loop while the window's close arrives.
enum class HandlerEnds { PageAfterARun, PageWhenNotStarted, FrameInANestedLoop };

class OutcomeHandler : public ::testing::TestWithParam<HandlerEnds> {};

INSTANTIATE_TEST_SUITE_P(Ends, OutcomeHandler,
                         ::testing::Values(HandlerEnds::PageAfterARun,
                                           HandlerEnds::PageWhenNotStarted,
                                           HandlerEnds::FrameInANestedLoop));

TEST_P(OutcomeHandler, MayEndTheWindowThatOwnsTheTask) {
    auto* frame = new PanelFrame;
    const wxWeakRef<wxFrame> frameAlive = frame;
    const wxWeakRef<wxPanel> pageAlive = frame->m_page;
    frame->Show();
    int outcomes = 0;
    frame->m_page->onOutcome = [&](const TaskOutcome<int>&) {
        // The handler goes with the page: nothing of it is read once it may be gone.
        const wxWeakRef<wxFrame>& stillThere = frameAlive;
        ++outcomes;
        if (GetParam() == HandlerEnds::FrameInANestedLoop) {
            frame->Close();
            // Destroys the frame, and the page with its task, before it returns.
            while (stillThere) {
                wxTheApp->Yield(true);
                wxTheApp->ProcessIdle();
            }
        } else {
            frame->m_page->Destroy();
        }
    };
    if (GetParam() == HandlerEnds::PageWhenNotStarted) {
        const ScopedThreadStartFailure noThreads;
        EXPECT_FALSE(frame->m_page->m_task.Start([](TaskControl&) { return 1; }));
    } else {
        ASSERT_TRUE(frame->m_page->m_task.Start([](TaskControl&) { return 1; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return outcomes == 1 && !pageAlive; }));
    if (frameAlive) frame->Destroy();
    ASSERT_TRUE(PumpUntil([&] { return !frameAlive; }));
}

// A dialog that does its work with the task, as a progress dialog does, with
// a Cancel button (which Escape and the close box click) and a Start button.
class TaskDialog : public wxDialog {
public:
    explicit TaskDialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "work"), m_task(this, [this](const auto&) { ++m_outcomes; }) {
        m_start = new wxButton(this, wxID_ANY, "Start");
        auto* cancel = new wxButton(this, wxID_CANCEL);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_start);
        sizer->Add(cancel);
        SetSizerAndFit(sizer);
        m_task.SetControls(m_start, nullptr, nullptr);
    }
    wxButton* m_start;
    int m_outcomes = 0;
    BackgroundTask<int> m_task;
};

enum class DialogClose { CloseBox, Escape };

class ModalDialog : public ::testing::TestWithParam<DialogClose> {};

INSTANTIATE_TEST_SUITE_P(ClosedBy, ModalDialog,
                         ::testing::Values(DialogClose::CloseBox, DialogClose::Escape));

// Closed mid-run, a modal dialog's ShowModal returns once, only when the run
// has ended, with the code its own close gives; its owner destroys it, and
// may show it again first.
TEST_P(ModalDialog, ReturnsFromShowModalOnceTheRunHasEndedAndIsLeftToItsOwner) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner");
    const wxWeakRef<wxFrame> frameAlive = frame;
    frame->Show();
    auto* dialog = new TaskDialog(frame);
    const wxWeakRef<wxDialog> alive = dialog;
    BlockingWork work;
    bool stillModal = false;
    dialog->CallAfter([&] {
        ASSERT_TRUE(dialog->m_task.Start(work.Work()));
        work.WaitUntilBlocked();
        if (GetParam() == DialogClose::CloseBox) {
            dialog->Close();
        } else {
            wxKeyEvent escape(wxEVT_CHAR_HOOK);
            escape.m_keyCode = WXK_ESCAPE;
            escape.SetEventObject(dialog);
            dialog->GetEventHandler()->ProcessEvent(escape);
        }
        stillModal = dialog->IsModal();
    });
    EXPECT_EQ(dialog->ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(stillModal) << "the close held while the run was on";
    ASSERT_TRUE(alive);
    EXPECT_FALSE(dialog->m_task.IsRunning()) << "returned only once the run had ended";
    EXPECT_TRUE(work.ended);
    EXPECT_EQ(dialog->m_outcomes, 0) << "a run that its close cut short";
    // The piece is done with the run: a Destroy() of its would wait in the
    // toolkit's list of windows to delete, which idle time empties.
    wxTheApp->ProcessIdle();
    ASSERT_TRUE(alive) << "the dialog is its owner's";

    // Shown again: a run from its start, and an ordinary end of the modal loop.
    EXPECT_TRUE(dialog->m_start->IsEnabled());
    dialog->CallAfter([&] {
        ASSERT_TRUE(dialog->m_task.Start([](TaskControl&) { return 0; }));
        ASSERT_TRUE(PumpUntil([&] { return dialog->m_outcomes == 1; }));
        dialog->EndModal(wxID_OK);
    });
    EXPECT_EQ(dialog->ShowModal(), wxID_OK);
    delete dialog;
    frame->Destroy();
    ASSERT_TRUE(PumpUntil([&] { return !frameAlive; }));
}

// What the work threw is destroyed on the GUI thread, like its result, even
// when the run's thread lets go of the record last: here the thread is held
// after it has queued its finished notification until the window has
// handled it.
TEST_F(BackgroundTaskTest, ErrorIsDestroyedOnTheGuiThreadWhenTheRunsThreadLetsGoLast) {
    struct Thrown : std::runtime_error {
        using Where = std::atomic<std::thread::id>;
        explicit Thrown(std::shared_ptr<Where> on)
            : std::runtime_error("thrown"), destroyedOn(std::move(on)) {}
        Thrown(const Thrown&) = default;
        // Atomic: the test reads it on the GUI thread, whichever thread wrote it.
        ~Thrown() override { destroyedOn->store(std::this_thread::get_id()); }
        std::shared_ptr<Where> destroyedOn;
    };
    const auto destroyedOn = std::make_shared<Thrown::Where>();
    // Shared with the hook's own copy, which the run's thread may still be
    // leaving when the test has seen all it waits for.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        std::thread::id thrower;
        bool handled = false;
    };
    const auto hold = std::make_shared<Hold>();
    struct Unhook {
        ~Unhook() { SetWakeUpHook({}); }
    } unhook;
    SetWakeUpHook([hold] {
        std::unique_lock<std::mutex> lock(hold->mutex);
        // The first queuing after the throw is the finished notification.
        if (hold->thrower != std::this_thread::get_id()) return;
        hold->changed.wait(lock, [&] { return hold->handled; });
    });
    ASSERT_TRUE(m_frame->m_task.Start([hold, destroyedOn](TaskControl&) -> int {
        {
            const std::lock_guard<std::mutex> lock(hold->mutex);
            hold->thrower = std::this_thread::get_id();
        }
        throw Thrown(destroyedOn);
    }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    // After the finished notification's handling, as a queued call comes.
    bool after = false;
    m_frame->CallAfter([&] {
        const std::lock_guard<std::mutex> lock(hold->mutex);
        hold->handled = true;
        after = true;
        hold->changed.notify_all();
    });
    ASSERT_TRUE(PumpUntil([&] { return after; }));
    ASSERT_TRUE(PumpUntil([&] { return destroyedOn->load() != std::thread::id(); }));
    EXPECT_TRUE(destroyedOn->load() == std::this_thread::get_id())
        << "destroyed on the run's thread";
}

// Work may be move-only: it may own a file or a connection.
TEST_F(BackgroundTaskTest, WorkThatCanOnlyBeMovedRuns) {
    auto owned = std::make_unique<int>(5);
    ASSERT_TRUE(
        m_frame->m_task.Start([owned = std::move(owned)](TaskControl&) { return *owned + 1; }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    EXPECT_EQ(m_frame->m_seen[0].result, 6);
}

// The focus comes back to the start control at a run's end only from where
// the run put it: not from a control that the user chose meanwhile.
TEST_F(BackgroundTaskTest, FocusThatTheUserMovedDuringARunStaysWhereTheyPutIt) {
    auto* field = new wxButton(m_frame->m_start->GetParent(), wxID_ANY, "Other");
    BlockingWork work;
    ASSERT_TRUE(m_frame->m_task.Start(work.Work()));
    work.WaitUntilBlocked();
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; }));
    m_frame->m_task.Stop();
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    EXPECT_TRUE(m_frame->m_start->IsEnabled());
    // Some events later, the focus is still the user's choice.
    for (int i = 0; i < 10; ++i) wxTheApp->Yield(true);
    EXPECT_EQ(wxWindow::FindFocus(), field);
}

// A work that cannot tell its total: the gauge pulses, and a completed run
// ends full.
TEST_F(BackgroundTaskTest, UnknownTotalEndsFullWhenTheRunCompletes) {
    ASSERT_TRUE(m_frame->m_task.Start([](TaskControl& task) {
        for (std::uint64_t done = 1; done <= 1000; ++done) task.Progress(done, 0);
        return 0;
    }));
    ASSERT_TRUE(PumpUntil([&] { return Ended(1); }));
    EXPECT_EQ(m_frame->m_gauge->GetValue(), m_frame->m_gauge->GetRange());
}

}  // namespace
