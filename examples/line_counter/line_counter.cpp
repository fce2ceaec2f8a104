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

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <memory>
#else
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::uint64_t CountIn(const char* begin, const char* end) {
    return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

std::system_error SystemError(const std::string& path) {
    return std::system_error(errno, std::generic_category(), path);
}

#ifdef _WIN32

// No FIFOs here: a read of a file returns soon, so a stop is polled between chunks.
std::uint64_t CountLines(const std::string& path, TaskControl& task) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) throw SystemError(path);
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    std::vector<char> buffer(kChunk);
    std::uint64_t lines = 0;
    std::uint64_t done = 0;
    while (!task.StopRequested()) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n == 0) {
            if (std::ferror(file.get())) throw SystemError(path);
            break;
        }
        lines += CountIn(buffer.data(), buffer.data() + n);
        done += n;
        task.Progress(done, size > 0 ? static_cast<std::uint64_t>(size) : 0);
    }
    return lines;
}

#else

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Each read waits in poll() beside a pipe that the stop's interrupt writes
// to, so a stop ends even a wait for data that may never come.
std::uint64_t CountLines(const std::string& path, TaskControl& task) {
    // Non-blocking, so that a FIFO opens at once, writer or not; its wait
    // for data is the poll below.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) throw SystemError(path);
    struct stat st {};
    if (fstat(file.Get(), &st) != 0) throw SystemError(path);
    // Only a regular file has a size to measure progress by.
    const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;

    int wake[2];
    if (pipe(wake) != 0) throw SystemError("pipe");
    const Descriptor wakeRead(wake[0]);
    const Descriptor wakeWrite(wake[1]);
    // Runs on the thread that asks for the stop: the byte ends the poll.
    const std::stop_callback interrupt(task.StopToken(), [&wakeWrite] {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(wakeWrite.Get(), &byte, 1);
    });

    std::vector<char> buffer(kChunk);
    std::uint64_t lines = 0;
    std::uint64_t done = 0;
    for (;;) {
        pollfd fds[2] = {{file.Get(), POLLIN, 0}, {wakeRead.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw SystemError(path);
        }
        // Stopped: the lines counted so far. A regular file is always ready
        // to read, so this is also where a stop ends its reading.
        if (fds[1].revents != 0) break;
        const ssize_t n = read(file.Get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            throw SystemError(path);
        }
        if (n == 0) break;  // the end of the file
        lines += CountIn(buffer.data(), buffer.data() + n);
        done += static_cast<std::uint64_t>(n);
        task.Progress(done, size);
    }
    return lines;
}

#endif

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
