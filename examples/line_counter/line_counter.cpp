// Counts the lines of the file named on the command line, on a thread of its
// own, with a start and a cancel button, a gauge and a status text: a second
// program built on the background task, doing real work with it.
//
//   line-counter FILE
//
// A regular file is read in chunks, and the gauge follows the bytes read. A
// file that cannot be read fails with the system's reason. A FIFO with no
// writer waits for one: Cancel, or a close, ends that wait at once through
// the work's interrupt, and so does a TERM signal, which ends the program.
#include "background_task.h"
#include "common/file_reader.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

namespace {

std::uint64_t CountLines(const std::string& path, TaskControl& task) {
    FileReader file(path, task);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t lines = 0;
    std::uint64_t done = 0;
    // Stopped, or at the end: the lines counted so far.
    while (const std::size_t n = file.Read(buffer)) {
        lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
        done += n;
        task.Progress(done, file.Size());
    }
    return lines;
}

class LineCounterFrame : public wxFrame {
public:
    explicit LineCounterFrame(std::string path);

private:
    void OnCount(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnOutcome(const TaskOutcome<std::uint64_t>& outcome);

    const std::string m_path;
    wxStaticText* m_status = nullptr;
    BackgroundTask<std::uint64_t> m_task{this, [this](const auto& o) { OnOutcome(o); }};
};

LineCounterFrame::LineCounterFrame(std::string path)
    : wxFrame(nullptr, wxID_ANY, "Line counter"), m_path(std::move(path)) {
    auto* panel = new wxPanel(this);
    auto* count = new wxButton(panel, wxID_ANY, "Count lines");
    auto* cancel = new wxButton(panel, wxID_ANY, "Cancel");
    auto* gauge = new wxGauge(panel, wxID_ANY, 100);
    m_status = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(m_path));
    count->Bind(wxEVT_BUTTON, &LineCounterFrame::OnCount, this);
    cancel->Bind(wxEVT_BUTTON, &LineCounterFrame::OnCancel, this);
    m_task.SetControls(count, cancel, gauge);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(count, wxSizerFlags().Center().Border());
    sizer->Add(cancel, wxSizerFlags().Center().Border());
    sizer->Add(gauge, wxSizerFlags().Expand().Border());
    sizer->Add(m_status, wxSizerFlags().Center().Border());
    panel->SetSizer(sizer);
    // Room for a longer status text than the file's name.
    SetClientSize(sizer->GetMinSize() + FromDIP(wxSize(240, 0)));
}

void LineCounterFrame::OnCount(wxCommandEvent&) {
    m_task.Start([path = m_path](TaskControl& task) { return CountLines(path, task); });
}

void LineCounterFrame::OnCancel(wxCommandEvent&) {
    m_task.Stop();
}

void LineCounterFrame::OnOutcome(const TaskOutcome<std::uint64_t>& outcome) {
    wxString text;
    if (outcome.Completed()) {
        text =
            wxString::Format("%llu lines", static_cast<unsigned long long>(*outcome.GetResult()));
    } else if (outcome.Cancelled()) {
        text = "Cancelled";
    } else {
        text = "Could not count the lines: " + wxString::FromUTF8(outcome.Message());
    }
    m_status->SetLabelText(text);
    m_status->GetParent()->Layout();
}

class LineCounterApp : public wxApp {
public:
    bool OnInit() override {
        if (argc != 2) {
            std::fputs("usage: line-counter FILE\n", stderr);
            return false;
        }
        (new LineCounterFrame(argv[1].utf8_string()))->Show();
#ifndef _WIN32
        // kill, or the session's end: the window goes with no chance to wait
        // for the run, so the task's destructor stops it through the work's
        // interrupt. The toolkit calls this from its event loop, not from
        // the signal's own context.
        SetSignalHandler(SIGTERM, [](int) {
            if (wxWindow* window = wxTheApp->GetTopWindow()) window->Close(true);
        });
#endif
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(LineCounterApp);
