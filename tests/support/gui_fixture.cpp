/*
 * Gives each test its own main window, shown before the body runs and gone before the next test,
 * while an event filter records thread events for counting.
 */
#include "gui_fixture.h"

#include "eventually.h"

int NotificationLog::FilterEvent(wxEvent& event) {
    if (event.GetEventType() == wxEVT_THREAD) {
        m_entries.push_back({event.GetId(), static_cast<wxThreadEvent&>(event).GetInt()});
    }
    // Event_Skip lets the event go on to its normal handlers.
    return Event_Skip;
}

int NotificationLog::Count(int id) const {
    int n = 0;
    for (const Entry& e : m_entries) n += e.id == id;
    return n;
}

std::vector<int> NotificationLog::Values(int id) const {
    std::vector<int> values;
    for (const Entry& e : m_entries) {
        if (e.id == id) values.push_back(e.value);
    }
    return values;
}

void FrameTest::SetUp() {
    m_frame = new MyFrame();
    m_alive = m_frame;
    m_probe.frame = m_frame;
    m_log = std::make_unique<NotificationLog>();
    m_frame->Show(true);
    ASSERT_TRUE(PumpUntil([&] { return m_frame->IsShownOnScreen(); }));
}

void FrameTest::TearDown() {
    if (m_alive) {
        m_frame->Destroy();
    }
    // Destroy() only schedules a frame's deletion; the pump's idle processing carries it out.
    ASSERT_TRUE(PumpUntil([&] { return !m_alive; }));
    m_log.reset();
}

void FrameTest::WaitUntilRunReleased() {
    // This shared pointer keeps the record alive throughout the wait.
    const auto worker = m_probe.Worker();
    ASSERT_TRUE(worker);
    // Not pumping: the finished notification stays queued, unhandled.
    ASSERT_TRUE(Eventually([&] { return worker->IsReleased(); }, std::chrono::seconds(15)));
}
