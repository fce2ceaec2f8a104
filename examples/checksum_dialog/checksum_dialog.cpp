// A frame whose button opens a modal dialog that computes a checksum of the
// file named on the command line with the background task: the most common
// home of background work in a desktop program, a progress dialog.
//
//   checksum-dialog FILE
//
// The dialog starts its work as it opens, with a gauge, a status text and a
// Cancel button. A regular file has a size, and the gauge follows the bytes
// read; a FIFO has none, and the gauge pulses until its writer is done.
// Cancel, Escape, the close box and Alt+F4 each end the dialog mid-run: the
// task holds the close until the run has ended, and the dialog's own
// handling then ends ShowModal, once. The dialog lives on its owner's stack,
// and its owner destroys it, as without the task.
#include "background_task.h"
#include "common/file_reader.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// FNV-1a, 64 bits, of the whole file.
std::uint64_t Checksum(const std::string& path, TaskControl& task) {
    FileReader file(path, task);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    std::uint64_t done = 0;
    while (const std::size_t n = file.Read(buffer)) {
        for (std::size_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
        }
        done += n;
        task.Progress(done, file.Size());
    }
    return hash;
}

class ChecksumDialog : public wxDialog {
public:
    ChecksumDialog(wxWindow* parent, const std::string& path)
        : wxDialog(parent, wxID_ANY, "Checksum"), m_path(path) {
        m_status = new wxStaticText(this, wxID_ANY, "Reading " + wxString::FromUTF8(path));
        auto* gauge = new wxGauge(this, wxID_ANY, 100);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_status, wxSizerFlags().Expand().Border());
        sizer->Add(gauge, wxSizerFlags().Expand().Border());
        sizer->Add(CreateButtonSizer(wxCANCEL), wxSizerFlags().Expand().Border());
        SetSizerAndFit(sizer);
        SetSize(FromDIP(wxSize(400, -1)));
        m_task.SetControls(nullptr, nullptr, gauge);
        // Once the dialog is up, inside ShowModal.
        CallAfter([this] {
            m_task.Start([path = m_path](TaskControl& task) { return Checksum(path, task); });
        });
    }

    const wxString& Sum() const { return m_sum; }

private:
    void OnOutcome(const TaskOutcome<std::uint64_t>& outcome) {
        if (outcome.Completed()) {
            m_sum =
                wxString::Format("%016llx", static_cast<unsigned long long>(*outcome.GetResult()));
            EndModal(wxID_OK);
        } else {
            // Left open with the reason, until the user closes it.
            m_status->SetLabelText("Could not read the file: " +
                                   wxString::FromUTF8(outcome.Message()));
        }
    }

    const std::string m_path;
    wxStaticText* m_status = nullptr;
    wxString m_sum;
    BackgroundTask<std::uint64_t> m_task{this, [this](const auto& o) { OnOutcome(o); }};
};

class ChecksumFrame : public wxFrame {
public:
    explicit ChecksumFrame(std::string path)
        : wxFrame(nullptr, wxID_ANY, "Checksum"), m_path(std::move(path)) {
        auto* panel = new wxPanel(this);
        auto* compute = new wxButton(panel, wxID_ANY, "Compute checksum");
        m_status = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(m_path));
        compute->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCompute(); });
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(compute, wxSizerFlags().Center().Border());
        sizer->Add(m_status, wxSizerFlags().Center().Border());
        panel->SetSizer(sizer);
        SetClientSize(sizer->GetMinSize() + FromDIP(wxSize(240, 0)));
    }

private:
    void OnCompute() {
        ChecksumDialog dialog(this, m_path);
        const int code = dialog.ShowModal();
        m_status->SetLabelText(code == wxID_OK ? dialog.Sum() : wxString("Cancelled"));
        m_status->GetParent()->Layout();
        // Once per ShowModal, for whoever watches the program from outside.
        std::printf("ShowModal returned %s\n", code == wxID_OK ? "OK" : "Cancel");
        std::fflush(stdout);
    }

    const std::string m_path;
    wxStaticText* m_status = nullptr;
};

class ChecksumApp : public wxApp {
public:
    bool OnInit() override {
        if (argc != 2) {
            std::fputs("usage: checksum-dialog FILE\n", stderr);
            return false;
        }
        (new ChecksumFrame(argv[1].utf8_string()))->Show();
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(ChecksumApp);
