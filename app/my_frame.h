#pragma once

#include "background_worker.h"

#include <wx/frame.h>

#include <memory>
#include <string>

class StatusAnnouncer;
class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxGauge;
class wxStaticText;
class wxThreadEvent;

enum {
    ID_START_BUTTON = 5999,
    ID_ABORT_BUTTON = 6000,
    ID_GAUGE = 6001,
    ID_STATUS_TEXT = 6002,
};

// The main window: starts one background run at a time, follows its
// notifications on the gauge and shows how it ended.
class MyFrame : public wxFrame {
public:
    MyFrame();
    ~MyFrame() override;

private:
    friend struct MyFrameProbe;  // lets the tests read the run state

    void OnStartWorker(wxCommandEvent& event);
    void OnAbortWorker(wxCommandEvent& event);
    void OnWorkerRange(wxThreadEvent& event);
    void OnWorkerProgress(wxThreadEvent& event);
    void OnWorkerFinished(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);

    void ShowStatus(const wxString& text);
    void ReadyForNextRun();

    wxButton* m_startButton = nullptr;
    wxButton* m_abortButton = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_statusText = nullptr;
    WorkerParams m_params{0, 0, 0};
    // Written by the worker thread once per run, just before it queues the
    // finished notification; read here only when handling that notification.
    std::string m_resultText;
    // The active run's record, shared with its thread; null when idle.
    task_sync::Shared<BackgroundWorker> m_worker;
    bool m_aborted = false;
    const char* const m_noMessageText = "NO MESSAGE AVAILABLE";
    std::string m_abortText{m_noMessageText};
    // A close arrived during a run; the window goes once the run has ended.
    bool m_closePending = false;
    std::unique_ptr<StatusAnnouncer> m_announcer;
};
