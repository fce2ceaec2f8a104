#include "my_frame.h"

#include "protocol_step.h"
#include "status_announcer.h"
#include "translations.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include <system_error>

#ifndef __WXMSW__
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "window_icons.h"
#endif

namespace {

// The program's texts are plain ASCII byte strings, handed to the toolkit
// through the C library's conversion.
wxString Text(const char* text) {
    return wxString(text, wxConvLibc);
}

// A traced build of the tests runs fewer, shorter slices (tests/trace).
#ifndef MTP_RUN_PARAMS
#define MTP_RUN_PARAMS 5000, 100, 50
#endif
const WorkerParams kRunParams{MTP_RUN_PARAMS};

// A catalog translates the empty text into its own header.
wxString Translated(const wxString& text) {
    return text.empty() ? text : wxGetTranslation(text);
}
const char kAbortText[] = wxTRANSLATE("Aborted by user");

#ifndef __WXMSW__
// No executable resources here: the program's own icon is compiled in, one
// image per size, so that the desktop never has to scale one up.
wxIconBundle OwnIcons() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
    for (const auto& png : window_icons::kAll) {
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap::NewFromPNGData(png.data, png.size));
        icons.AddIcon(icon);
    }
    return icons;
}
#endif

}  // namespace

MyFrame::MyFrame() : wxFrame(nullptr, wxID_ANY, Text("playground wxWidgets Multithread quorvane")) {
    // Before the first child, which takes the direction of its parent: the
    // window is mirrored when the language it speaks is written from the
    // right, whatever the regional formats are.
    SetLayoutDirection(SpokenLayoutDirection());
#ifdef __WXMSW__
    SetIcon(wxIcon("ICOPROJECT", wxBITMAP_TYPE_ICO_RESOURCE, -1, -1));
#else
    SetIcons(OwnIcons());
#endif

    auto* panel = new wxPanel(this);

    m_startButton = new wxButton(panel, ID_START_BUTTON, _("Start Background Worker"));
    m_startButton->Bind(wxEVT_BUTTON, &MyFrame::OnStartWorker, this);
    Bind(wxEVT_THREAD, &MyFrame::OnWorkerFinished, this, ID_WORKER_FINISHED);

    auto* sizer = new wxBoxSizer(wxVERTICAL);

    m_abortButton = new wxButton(panel, ID_ABORT_BUTTON, _("Abort Background Worker"));
    m_abortButton->Bind(wxEVT_BUTTON, &MyFrame::OnAbortWorker, this);

    m_gauge = new wxGauge(panel, ID_GAUGE, 100);

    Bind(wxEVT_THREAD, &MyFrame::OnWorkerProgress, this, ID_WORKER_PROGRESS);
    Bind(wxEVT_THREAD, &MyFrame::OnWorkerRange, this, ID_WORKER_RANGE);

    m_statusText = new wxStaticText(panel, ID_STATUS_TEXT, Text("------------------------------"));
    m_announcer = std::make_unique<StatusAnnouncer>(m_statusText);
    SetAccessibleName(m_gauge, _("Background Worker progress"));

    // One column, each control centred; the panel lays it out on every resize.
    sizer->Add(m_startButton, 0, wxALIGN_CENTER, 0);
    sizer->Add(m_abortButton, 0, wxALIGN_CENTER, 0);
    sizer->Add(m_gauge, 0, wxALIGN_CENTER, 0);
    sizer->Add(m_statusText, 0, wxALIGN_CENTER, 0);
    panel->SetSizer(sizer);

    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
}

// Lifetime invariant between this frame and a run's thread: the thread uses
// the frame (as its event sink, and m_resultText) until the run is released,
// that is until it has queued its finished notification, and never after.
// So the frame must not go away while m_worker holds an unreleased run:
// - a close that can be vetoed is postponed (OnClose) until the finished
//   notification has been handled, which leaves m_worker null here;
// - a destruction that cannot be refused aborts the run and waits here for
//   its release, at most one slice since the worker checks the flag after
//   every sleep. The finished notification then still sits in this frame's
//   queue, and the toolkit deletes it together with the queue.
// The record itself is shared, so neither side can free it under the other.
MyFrame::~MyFrame() {
    if (m_worker) {
        Step(StepId::AbortDestroy, m_worker.get(), [&] { m_worker->m_abortRequested = true; });
        m_worker->WaitUntilReleased();
        Step(StepId::WindowLetsGo, m_worker.get(), [&] { m_worker.reset(); });
    }
}

void MyFrame::OnStartWorker(wxCommandEvent&) {
    m_startButton->Enable(false);
    // The disabled button loses the focus; a keyboard or screen-reader user
    // lands on the control that stops the run, not on no control at all.
    m_abortButton->SetFocus();
    m_params = kRunParams;
    m_worker = task_sync::MakeShared<BackgroundWorker>(this);
    try {
        m_worker->Start(m_params, &m_resultText);
    } catch (const std::system_error& e) {
        // No thread, so no finished notification will ever come: end the run here.
        Step(StepId::WindowLetsGo, m_worker.get(), [&] { m_worker.reset(); });
        // TRANSLATORS: %s is the system's reason, in the system's words.
        ShowStatus(wxString::Format(_("Background Worker could not be started: %s"),
                                    Text(e.code().message().c_str())));
        ReadyForNextRun();
    }
}

void MyFrame::OnAbortWorker(wxCommandEvent&) {
    if (!m_worker) {
        return;
    }
    m_abortText = kAbortText;
    Step(StepId::AbortClick, m_worker.get(), [&] { m_worker->m_abortRequested = true; });
    m_aborted = true;
}

void MyFrame::OnWorkerRange(wxThreadEvent& event) {
    m_gauge->SetRange(event.GetInt());
}

void MyFrame::OnWorkerProgress(wxThreadEvent& event) {
    m_gauge->SetValue(event.GetInt());
}

void MyFrame::OnWorkerFinished(wxThreadEvent&) {
    Step(StepId::WindowLetsGo, m_worker.get(), [&] { m_worker.reset(); });
    if (m_closePending) {
        Destroy();
        return;
    }
    // The result is a C string to the toolkit: it ends at its first NUL.
    // Both texts are English, as the sources have them: the worker knows no
    // languages, and the catalogs are the GUI thread's alone. So the window
    // translates what it shows here, as it shows it.
    ShowStatus(Translated(m_aborted ? wxString(m_abortText.data(), wxConvLibc, m_abortText.size())
                                    : Text(m_resultText.c_str())));
    m_aborted = false;
    m_abortText = m_noMessageText;
    ReadyForNextRun();
}

void MyFrame::OnClose(wxCloseEvent& event) {
    if (m_worker && event.CanVeto()) {
        // Let the run end before the window goes; it notices the abort
        // within one slice. Hidden meanwhile, so the close feels immediate.
        event.Veto();
        RecordStep(StepId::CloseVetoed, m_worker.get());
        m_closePending = true;
        Step(StepId::AbortClose, m_worker.get(), [&] { m_worker->m_abortRequested = true; });
        Hide();
        return;
    }
    RecordStep(StepId::CloseAccepted, nullptr, event.CanVeto());
    Destroy();
}

void MyFrame::ShowStatus(const wxString& text) {
    // Literally: an ampersand in a result is not a mnemonic marker.
    m_statusText->SetLabelText(text);
    // The label takes the new text's size and is centred again, so a
    // translation longer than the English is not cut at the English text's width.
    m_statusText->GetParent()->Layout();
    m_announcer->Announce(text);
}

void MyFrame::ReadyForNextRun() {
    m_startButton->Enable(true);
    m_startButton->SetFocus();
}
