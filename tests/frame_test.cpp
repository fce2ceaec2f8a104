/*
 * Puts the main window through idle, complete, aborted and repeated runs and checks what its
 * controls show at each stage. The tests act by clicking buttons or queuing thread events, let
 * PumpUntil wait for a condition, and then compare. They look from two sides: m_probe gives the
 * controls and the worker's stored texts, m_log the values and counts of thread events by id. The
 * checks after a wait rely on the state it waited for, so the order of click, wait and compare
 * matters.
 */
#include "support/gui_fixture.h"
#include "support/thread_start_failure.h"

#include <wx/app.h>
#include <wx/iconbndl.h>
#include <wx/panel.h>

#include <string>
#include <vector>

namespace {

// The status text until a first run has ended; abort clicks while idle leave it in place.
const char kHyphens[] = "------------------------------";
const char kFinished[] = "Background Worker finished";
const char kAborted[] = "Aborted by user";
// What AbortText holds while no abort is pending: at opening, and again once an aborted run is
// over.
const char kNoMessage[] = "NO MESSAGE AVAILABLE";

// The progress values expected from an unbroken run of ticks: OneTo(3) gives 1, 2, 3, and a last
// below 1 gives an empty list.
std::vector<int> OneTo(int last) {
    std::vector<int> v;
    for (int i = 1; i <= last; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST_F(FrameTest, OpensIdleWithTheControlsInOneCentredColumnAtTheTop) {
    EXPECT_EQ(m_frame->GetTitle(), "playground wxWidgets Multithread quorvane");
    EXPECT_TRUE(m_probe.Start()->IsEnabled());
    EXPECT_TRUE(m_probe.Abort()->IsEnabled());
    EXPECT_EQ(m_probe.Start()->GetLabel(), "Start Background Worker");
    EXPECT_EQ(m_probe.Abort()->GetLabel(), "Abort Background Worker");
    // The opening range; a run replaces it with its own, which is 50 in these tests.
    EXPECT_EQ(m_probe.Gauge()->GetRange(), 100);
    EXPECT_EQ(m_probe.Gauge()->GetValue(), 0);
    EXPECT_TRUE(m_probe.Gauge()->IsVertical() == false);
    EXPECT_EQ(m_probe.StatusText(), kHyphens);
    EXPECT_EQ(m_probe.AbortText(), kNoMessage);
    EXPECT_FALSE(m_probe.Worker());
    const wxIconBundle& icons = m_frame->GetIcons();
#ifdef __WXMSW__
    // One icon from the executable's resources, at the system's icon size;
    // native_msw_test.cpp compares it with "ICOPROJECT".
    ASSERT_EQ(icons.GetIconCount(), 1u);
    EXPECT_TRUE(icons.GetIconOfExactSize(32).IsOk());
#else
    // The program's own drawing at each size, none of them scaled: a window
    // list or a switcher picks the size it draws at.
    const std::vector<int> sizes{16, 24, 32, 48, 64, 128};
    // The exact count together with a hit for every listed size rules out extra icons and
    // duplicates.
    ASSERT_EQ(icons.GetIconCount(), sizes.size());
    for (const int size : sizes) EXPECT_TRUE(icons.GetIconOfExactSize(size).IsOk()) << size;
#endif

    const std::vector<wxWindow*> column{m_probe.Start(), m_probe.Abort(), m_probe.Gauge(),
                                        m_probe.Status()};
    // In the same order as column, since the loop pairs the two by index.
    const std::vector<int> ids{5999, 6000, 6001, 6002};
    for (size_t i = 0; i < column.size(); ++i) EXPECT_EQ(column[i]->GetId(), ids[i]);

    // The column stays centred and at the top however the window is sized;
    // the window is never sized to fit it.
    for (const wxSize size : {m_frame->GetSize(), wxSize(640, 480), wxSize(420, 300)}) {
        m_frame->SetSize(size);
        wxWindow* panel = m_probe.Start()->GetParent();
        // The new layout may arrive after SetSize returns, so it is waited for. Working with
        // doubled values avoids halves: a button at x 100, 200 wide, in a panel 400 wide gives 200
        // + 200 - 400 = 0. A difference of 1 is the rounding when the free width is odd.
        ASSERT_TRUE(PumpUntil([&] {
            return panel->GetClientSize().x > 0 &&
                   std::abs(m_probe.Start()->GetRect().GetX() * 2 + m_probe.Start()->GetSize().x -
                            panel->GetClientSize().x) <= 1;
        })) << size.x;
        int top = 0;
        for (wxWindow* control : column) {
            const wxRect r = control->GetRect();
            EXPECT_NEAR(r.GetLeft() + r.GetWidth() / 2.0, panel->GetClientSize().x / 2.0, 1.0);
            EXPECT_EQ(r.GetTop(), top) << "stacked top to bottom without gaps";
            // GetBottom is the last row inside the rectangle: a control at top 0 with height 30
            // has bottom 29, so the next one must start at 30.
            top = r.GetBottom() + 1;
        }
    }
}

TEST_F(FrameTest, CompleteRunFillsTheGaugeAndShowsTheResult) {
    ASSERT_TRUE(Click(m_probe.Start()));
    // Held weakly, so that the test does not itself keep the record alive and the expiry check at
    // the end can succeed.
    const std::weak_ptr<BackgroundWorker> record = m_probe.Worker();
    EXPECT_FALSE(m_probe.Start()->IsEnabled()) << "disabled at once";
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == m_probe.Abort(); }))
        << "the focus on the control that stops the run";
    EXPECT_EQ(m_probe.Params().mseconds, 5000u);
    EXPECT_EQ(m_probe.Params().steps, 100u);
    EXPECT_EQ(m_probe.Params().pbarSteps, 50u);

    ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() == 10; }));
    // The range has changed from the opening 100 to 50, the number in pbarSteps, not the 100 in
    // steps.
    EXPECT_EQ(m_probe.Gauge()->GetRange(), 50);
    EXPECT_FALSE(Click(m_probe.Start())) << "no second run while one is active";

    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    EXPECT_EQ(m_probe.StatusText(), kFinished);
    EXPECT_EQ(m_probe.Gauge()->GetRange(), 50);
    EXPECT_EQ(m_probe.Gauge()->GetValue(), 50);
    // The closing 50 is added apart from the ticks 1 to 49 because an aborted run ends without it.
    auto progress = OneTo(49);
    progress.push_back(50);
    EXPECT_EQ(m_log->Values(ID_WORKER_PROGRESS), progress);
    EXPECT_EQ(m_log->Count(ID_WORKER_FINISHED), 1);
    EXPECT_EQ(wxWindow::FindFocus(), m_probe.Start());
    EXPECT_TRUE(PumpUntil([&] { return record.expired(); })) << "the record is freed";
}

TEST_F(FrameTest, AbortEndsTheRunWithTheGaugeWhereTheLastTickPutIt) {
    ASSERT_TRUE(Click(m_probe.Start()));
    ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() >= 3; }));
    ASSERT_TRUE(Click(m_probe.Abort()));
    // The flag and its text are set by the time the click returns, while the run may still be
    // ending; both are back at their resting values once the window is idle.
    EXPECT_TRUE(m_probe.Aborted());
    EXPECT_EQ(m_probe.AbortText(), kAborted);

    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    EXPECT_EQ(m_probe.StatusText(), kAborted);
    const auto ticks = m_log->Values(ID_WORKER_PROGRESS);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(ticks.empty());
    // Comparing with the full sequence also shows that no tick was lost, repeated or out of order.
    EXPECT_EQ(ticks, OneTo(ticks.back())) << "no closing progress after an abort";
    EXPECT_LT(ticks.back(), 49);
    EXPECT_EQ(m_probe.Gauge()->GetValue(), ticks.back());
    EXPECT_FALSE(m_probe.Aborted());
    EXPECT_EQ(m_probe.AbortText(), kNoMessage);
    EXPECT_EQ(wxWindow::FindFocus(), m_probe.Start());
}

TEST_F(FrameTest, AbortWhileIdleChangesNothing) {
    // The abort button is enabled even without a run, so the clicks go through; the second shows
    // that the first left nothing behind.
    ASSERT_TRUE(Click(m_probe.Abort()));
    ASSERT_TRUE(Click(m_probe.Abort()));
    EXPECT_EQ(m_probe.StatusText(), kHyphens);
    EXPECT_EQ(m_probe.Gauge()->GetValue(), 0);
    EXPECT_EQ(m_probe.AbortText(), kNoMessage);
    EXPECT_FALSE(m_probe.Aborted());
    EXPECT_TRUE(m_probe.Start()->IsEnabled());
}

TEST_F(FrameTest, AbortAfterTheWorkerWroteItsResultStillShowsAborted) {
    ASSERT_TRUE(Click(m_probe.Start()));
    WaitUntilRunReleased();
    // The worker has already written its finished text, but the window has not yet shown it, so
    // the abort click still decides the status.
    ASSERT_EQ(m_probe.ResultText(), kFinished);

    ASSERT_TRUE(Click(m_probe.Abort()));
    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    EXPECT_EQ(m_probe.StatusText(), kAborted);
}

TEST_F(FrameTest, NextRunKeepsGaugeAndStatusUntilItsOwnNotificationsArriveThenShowsItsOwnEnd) {
    ASSERT_TRUE(Click(m_probe.Start()));
    ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() >= 5; }));
    ASSERT_TRUE(Click(m_probe.Abort()));
    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    // Read only after the run has ended, because more ticks may arrive after the gauge reaches 5.
    const int left = m_probe.Gauge()->GetValue();
    ASSERT_GE(left, 5);

    ASSERT_TRUE(Click(m_probe.Start()));
    EXPECT_EQ(m_probe.Gauge()->GetValue(), left);
    EXPECT_EQ(m_probe.StatusText(), kAborted);
    // The log spans both runs: the first range event came from the aborted run, the second is this
    // run's.
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count(ID_WORKER_RANGE) == 2; }));
    EXPECT_EQ(m_probe.Gauge()->GetValue(), left) << "the range alone does not move the gauge";
    // Only the new run can meet this, as the gauge stands at 5 or more until its first tick.
    ASSERT_TRUE(PumpUntil([&] { return m_probe.Gauge()->GetValue() == 1; }));
    EXPECT_EQ(m_probe.StatusText(), kAborted) << "the status changes only when the run ends";
    ASSERT_TRUE(PumpUntil([&] { return IsIdle(); }));
    EXPECT_EQ(m_probe.StatusText(), kFinished) << "the abort was the last run's, not this one's";
}

TEST_F(FrameTest, ThreadEventWithAnotherIdReachesNoHandler) {
    const int otherId = wxNewEventType();
    auto* stray = new wxThreadEvent(wxEVT_THREAD, otherId);
    // Differs from the range of 100 and the position of 0 checked below, so a handler that took
    // the value up would show.
    stray->SetInt(7);
    // The queue takes ownership of the event, so stray must not be used or deleted after this.
    wxQueueEvent(m_frame, stray);
    ASSERT_TRUE(PumpUntil([&] { return m_log->Count(otherId) == 1; }));
    // Handles whatever is still queued, so that a late effect would be seen by the checks.
    wxTheApp->ProcessPendingEvents();

    EXPECT_EQ(m_probe.Gauge()->GetRange(), 100);
    EXPECT_EQ(m_probe.Gauge()->GetValue(), 0);
    EXPECT_EQ(m_probe.StatusText(), kHyphens);
    EXPECT_TRUE(m_probe.Start()->IsEnabled());
}

TEST_F(FrameTest, ResultTextIsShownLiterallyUpToItsFirstNul) {
    struct Case {
        std::string result;
        const char* shown;
        const char* label;  // the label as stored, with ampersands escaped
    };
    // The length 12 counts 4 + 1 + 7 characters; without it the string would end at the NUL and
    // the case would test nothing.
    const Case cases[] = {
        {"Tom & Jerry", "Tom & Jerry", "Tom && Jerry"},
        {std::string("kept\0dropped", 12), "kept", "kept"},
    };
    int finished = 0;
    for (const Case& c : cases) {
        // No worker runs here: the test writes the result itself and queues the event that
        // announces it.
        m_probe.ResultText() = c.result;
        wxQueueEvent(m_frame, new wxThreadEvent(wxEVT_THREAD, ID_WORKER_FINISHED));
        // The log keeps counting across the cases, so the expected count grows with them.
        ++finished;
        ASSERT_TRUE(PumpUntil([&] { return m_log->Count(ID_WORKER_FINISHED) == finished; }));
        EXPECT_EQ(m_probe.StatusText(), c.shown);
        // A single ampersand in a label marks a keyboard shortcut, so a literal one is stored
        // doubled.
        EXPECT_EQ(m_probe.Status()->GetLabel(), c.label);
    }
}
