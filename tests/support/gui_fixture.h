#pragma once

#include "gui_input.h"
#include "my_frame.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The tests' view into MyFrame's run state.
struct MyFrameProbe {
    MyFrame* frame;
    wxButton* Start() const { return frame->m_startButton; }
    wxButton* Abort() const { return frame->m_abortButton; }
    wxGauge* Gauge() const { return frame->m_gauge; }
    wxStaticText* Status() const { return frame->m_statusText; }
    // What the status text shows, mnemonic escapes undone.
    std::string StatusText() const { return frame->m_statusText->GetLabelText().ToStdString(); }
    std::shared_ptr<BackgroundWorker> Worker() const { return frame->m_worker; }
    std::string& ResultText() const { return frame->m_resultText; }
    const std::string& AbortText() const { return frame->m_abortText; }
    bool Aborted() const { return frame->m_aborted; }
    const WorkerParams& Params() const { return frame->m_params; }
};

// Sees, on the GUI thread, every thread event just before it is handled, in
// order. The tests have one frame at a time, so these are that frame's.
class NotificationLog : public wxEventFilter {
public:
    struct Entry {
        int id;
        int value;
    };
    NotificationLog() { wxEvtHandler::AddFilter(this); }
    ~NotificationLog() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override;

    int Count(int id) const;
    std::vector<int> Values(int id) const;

private:
    std::vector<Entry> m_entries;
};

// Creates and shows a fresh main window for each test; closes it afterwards.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits, without handling any event, until the run's worker thread has
    // queued its finished notification.
    void WaitUntilRunReleased();
    bool IsIdle() const { return m_probe.Start()->IsEnabled() && !m_probe.Worker(); }

    MyFrame* m_frame = nullptr;
    wxWeakRef<MyFrame> m_alive;
    MyFrameProbe m_probe{nullptr};
    std::unique_ptr<NotificationLog> m_log;
};
