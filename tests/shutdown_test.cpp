// Closing the window at any moment of a run, many runs in a row, and a run
// whose thread cannot be created.
#include "support/gui_fixture.h"
#include "support/thread_start_failure.h"

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Time is what these tests bound: the margin covers event delivery and a
// busy machine, yet is far below the five seconds of a run waited out.
constexpr auto kCloseMargin = std::chrono::milliseconds(200);

enum class Moment { FirstSlice, MidRun, LastSlice, FinishedQueued };
enum class CloseKind { Vetoable, Forced, Destroy };

std::string Name(Moment m) {
    static const char* const names[] = {"FirstSlice", "MidRun", "LastSlice", "FinishedQueued"};
    return names[static_cast<int>(m)];
}

std::string Name(CloseKind k) {
    static const char* const names[] = {"Vetoable", "Forced", "Destroy"};
    return names[static_cast<int>(k)];
}

}  // namespace

class CloseDuringRun : public FrameTest,
                       public ::testing::WithParamInterface<std::tuple<Moment, CloseKind>> {
protected:
    void ReachMoment(Moment moment) {
        switch (moment) {
            case Moment::FirstSlice:
                break;
            case Moment::MidRun:
                ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() >= 10; }));
                break;
            case Moment::LastSlice:
                ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() == 49; }));
                break;
            case Moment::FinishedQueued:
                // The result is written and the finished notification is
                // queued, but the window has not handled it.
                WaitUntilRunReleased();
                break;
        }
    }
};

TEST_P(CloseDuringRun, WindowGoesOnlyAfterTheRunLetGoOfItAndTheRecordIsFreed) {
    const auto [moment, kind] = GetParam();
    ASSERT_TRUE(Click(m_probe.Start()));
    const std::weak_ptr<BackgroundWorker> record = m_probe.Worker();
    ReachMoment(moment);

    // Sent by the toolkit once MyFrame's own destructor has returned. By then
    // the run must be done with the window: released, or its finished
    // notification (its last use of the window) already handled here.
    bool runDoneWithWindowAtDestruction = false;
    int handledAtDestruction = -1;
    std::chrono::steady_clock::time_point destroyedAt;
    m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == m_frame) {
            destroyedAt = std::chrono::steady_clock::now();
            const auto run = record.lock();
            handledAtDestruction = m_log->Count(ID_WORKER_FINISHED);
            runDoneWithWindowAtDestruction = !run || run->IsReleased() || handledAtDestruction == 1;
        }
        event.Skip();
    });

    const auto slice =
        std::chrono::milliseconds(m_probe.Params().mseconds / m_probe.Params().steps);
    const auto closedAt = std::chrono::steady_clock::now();
    switch (kind) {
        case CloseKind::Vetoable:
            m_frame->Close(false);
            ASSERT_TRUE(m_alive) << "the close waits for the run to end";
            EXPECT_FALSE(m_frame->IsShown()) << "but the window is out of sight at once";
            break;
        case CloseKind::Forced:
            m_frame->Close(true);
            break;
        case CloseKind::Destroy:
            m_frame->Destroy();
            break;
    }

    ASSERT_TRUE(PumpUntil([&] { return !m_alive; }));
    EXPECT_TRUE(runDoneWithWindowAtDestruction);
    // The run is asked to stop, not waited out: whatever the kind of close,
    // the window is gone about one slice later and the GUI thread is free.
    using std::chrono::milliseconds;
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(destroyedAt - closedAt).count(),
              (slice + kCloseMargin).count())
        << "ms from the close to the window's destruction";
    // A vetoed close lets the window handle the finished notification first.
    // Otherwise it is handled only if it came before the deferred deletion;
    // if not, it dies with the window's queue.
    if (kind == CloseKind::Vetoable) {
        EXPECT_EQ(handledAtDestruction, 1);
    } else {
        EXPECT_LE(handledAtDestruction, 1);
    }

    ASSERT_TRUE(PumpUntil([&] { return record.expired(); })) << "the record is freed";
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(m_log->Count(ID_WORKER_FINISHED), handledAtDestruction)
        << "nothing reaches a destroyed window";
}

INSTANTIATE_TEST_SUITE_P(
    MomentsAndKinds, CloseDuringRun,
    ::testing::Combine(::testing::Values(Moment::FirstSlice, Moment::MidRun, Moment::LastSlice,
                                         Moment::FinishedQueued),
                       ::testing::Values(CloseKind::Vetoable, CloseKind::Forced,
                                         CloseKind::Destroy)),
    [](const auto& info) {
        return Name(std::get<0>(info.param)) + "_" + Name(std::get<1>(info.param));
    });

TEST_F(FrameTest, ClosingWhileIdleClosesAtOnce) {
    m_frame->Close(false);
    EXPECT_TRUE(PumpUntil([&] { return !m_alive; }));
}

TEST_F(FrameTest, RapidStartAbortAlternationsEndEveryRunOnceAndFreeEveryRecord) {
    constexpr int kRuns = 200;
    std::vector<std::weak_ptr<BackgroundWorker>> records;
    for (int run = 1; run <= kRuns; ++run) {
        ASSERT_TRUE(Click(m_probe.Start())) << "start left disabled before run " << run;
        records.push_back(m_probe.Worker());
        ASSERT_TRUE(Click(m_probe.Abort()));
        ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }, std::chrono::seconds(5))) << run;
        ASSERT_EQ(m_log->Count(ID_WORKER_FINISHED), run);
        ASSERT_EQ(m_probe.StatusText(), "Aborted by user");
    }
    EXPECT_TRUE(PumpUntil([&] {
        return std::all_of(records.begin(), records.end(),
                           [](const auto& r) { return r.expired(); });
    }));
}

TEST_F(FrameTest, StartThatCannotCreateItsThreadLeavesTheWindowReadyForTheNextRun) {
    {
        ScopedThreadStartFailure failing;
        ASSERT_TRUE(Click(m_probe.Start()));
    }
    EXPECT_EQ(m_probe.StatusText(),
              "Background Worker could not be started: Resource temporarily unavailable");
    EXPECT_FALSE(m_probe.Worker());
    EXPECT_TRUE(m_probe.Start()->IsEnabled());
    EXPECT_EQ(wxWindow::FindFocus(), m_probe.Start());

    ASSERT_TRUE(Click(m_probe.Start()));
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count(ID_WORKER_RANGE) == 1; }));
    ASSERT_TRUE(Click(m_probe.Abort()));
    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    EXPECT_EQ(m_probe.StatusText(), "Aborted by user");
}
