// The window's side of the background task, in a real window with an event
// loop: the outcome of each kind delivered once on the GUI thread, the
// controls and the focus, and the rules for a close and a destruction
// mid-run with work that blocks until its interrupt.
#include "background_task.h"
#include "support/gui_input.h"
#include "support/thread_start_failure.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <atomic>
#include <condition_variable>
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

    BackgroundTask<int>::Work Work() {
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

}  // namespace
