// Measures what the program exists to show: runs keep time, aborts are
// quick, notifications arrive promptly and the window never stalls, at little
// cost. Every figure is taken against its limit or a baseline in the same
// process run, since the machines it runs on are shared and noisy.
//
//   mt-playground-bench [--csv DIR]     all figures, as a table
//   mt-playground-bench --startup=real|bare   (internal) one start-up sample
#include "background_worker.h"
#include "my_frame.h"
#include "task_run.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1) + 0.5)];
}
double Median(const std::vector<double>& v) {
    return Quantile(v, 0.5);
}

double ProcessCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Row {
    std::string figure, measured, goal;
    double ratio;  // measured against the limit: <= 1 meets the goal
};
std::vector<Row> g_rows;

void Report(const std::string& figure, const std::string& measured, const std::string& goal,
            double ratio) {
    g_rows.push_back({figure, measured, goal, ratio});
    std::fprintf(stderr, "  %-44s %s\n", figure.c_str(), measured.c_str());
}

std::string Fmt(const char* format, double a, double b = 0, double c = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

std::string List(const std::vector<double>& values) {
    std::string out;
    for (double v : values) out += (out.empty() ? "" : ", ") + Fmt("%.2f", v);
    return out;
}

// ---------------------------------------------------------------------------
// GUI helpers: the toolkit's own event loop, run until a handler stops it.

void RunLoop(const std::function<void(wxEventLoopBase&)>& begin) {
    wxGUIEventLoop loop;
    wxTheApp->CallAfter([&] { begin(loop); });
    loop.Run();
}

void Click(wxWindow* frame, int id) {
    auto* button = static_cast<wxButton*>(wxWindow::FindWindowById(id, frame));
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// Timestamps every worker notification just before the window handles it.
class HandledLog : public wxEventFilter {
public:
    HandledLog() { wxEvtHandler::AddFilter(this); }
    ~HandledLog() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_THREAD) {
            times.push_back(Clock::now());
            if (event.GetId() == ID_WORKER_FINISHED && onFinished) onFinished();
        }
        return Event_Skip;
    }
    std::vector<Clock::time_point> times;
    std::function<void()> onFinished;
};

// The real window, with each notification timestamped as the worker thread
// queues it. Only used between runs' ends, so the override never races the
// window's destruction.
class TimedFrame : public MyFrame {
public:
    void QueueEvent(wxEvent* event) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            queued.push_back(Clock::now());
            if (event->GetId() == ID_WORKER_FINISHED) workerCpuMs = ThreadCpuMs();
        }
        MyFrame::QueueEvent(event);
    }
    std::vector<Clock::time_point> Queued() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return queued;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        queued.clear();
    }
    double workerCpuMs = 0;

private:
    std::mutex m_mutex;
    std::vector<Clock::time_point> queued;
};

// Clicks Start and runs the toolkit's event loop until the run's finished
// notification is handled; atStart runs just before the click. Returns when
// each notification was handled.
std::vector<Clock::time_point> RunInWindow(TimedFrame* frame,
                                           const std::function<void()>& atStart) {
    HandledLog handled;
    RunLoop([&](wxEventLoopBase& loop) {
        handled.onFinished = [&] { loop.ScheduleExit(); };
        atStart();
        Click(frame, ID_START_BUTTON);
    });
    return handled.times;
}

// A frame with the same four controls and no worker: the baseline.
class BareFrame : public wxFrame {
public:
    BareFrame() : wxFrame(nullptr, wxID_ANY, "playground wxWidgets Multithread quorvane") {
        auto* panel = new wxPanel(this);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        start = new wxButton(panel, wxID_ANY, "Start Background Worker");
        sizer->Add(start, 0, wxALIGN_CENTER, 0);
        sizer->Add(new wxButton(panel, wxID_ANY, "Abort Background Worker"), 0, wxALIGN_CENTER, 0);
        gauge = new wxGauge(panel, wxID_ANY, 100);
        sizer->Add(gauge, 0, wxALIGN_CENTER, 0);
        status = new wxStaticText(panel, wxID_ANY, "------------------------------");
        sizer->Add(status, 0, wxALIGN_CENTER, 0);
        panel->SetSizer(sizer);
    }
    wxButton* start;
    wxGauge* gauge;
    wxStaticText* status;
};

// ---------------------------------------------------------------------------
// 1. Run-time accuracy, on the worker alone.

class FinishSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override {
        const bool finished = event->GetId() == ID_WORKER_FINISHED;
        delete event;
        if (finished) {
            workerCpuMs = ThreadCpuMs();  // on the worker thread, at its last step
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_cv.notify_all();
        }
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_done; });
    }
    double workerCpuMs = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

struct TimedRun {
    double ratio;           // wall time against the nominal time
    double workerCpuShare;  // the worker thread's CPU time against the wall time
};

TimedRun TimeRun(WorkerParams p) {
    FinishSink sink;
    std::string result;
    auto worker = std::make_shared<BackgroundWorker>(&sink);
    const auto begin = Clock::now();
    worker->Start(p, &result);
    sink.Wait();
    const double took = Ms(Clock::now() - begin).count();
    const double slice = p.mseconds / p.steps;
    const double slices = std::ceil(p.mseconds / slice);
    return {took / (slices * slice), sink.workerCpuMs / took};
}

void MeasureAccuracy() {
    struct Case {
        WorkerParams p;
        int repeat;
    };
    double noSinkShare = 0;  // with the window's parameters, 50 ms slices
    for (const Case& c :
         {Case{{5000, 100, 50}, 1}, Case{{1000, 100, 50}, 3}, Case{{1000, 999, 50}, 3}}) {
        const bool windowSlices = c.p.mseconds / c.p.steps == 50;
        std::vector<double> ratios;
        for (int i = 0; i < c.repeat; ++i) {
            const TimedRun run = TimeRun(c.p);
            ratios.push_back(run.ratio);
            if (windowSlices) noSinkShare = run.workerCpuShare;
        }
        const double ratio = Median(ratios);
        Report(Fmt("run time / nominal, %.0f ms slices", c.p.mseconds / c.p.steps),
               Fmt("%.4f", ratio), windowSlices ? "<= 1.01" : "reported",
               windowSlices ? ratio / 1.01 : 0);
    }
    // The window's 5000/100/50 against a sink that does nothing: the worker's
    // own cost, its 100 sleeps included.
    Report("worker thread CPU / wall, no-op sink", Fmt("%.4f %%", noSinkShare * 100), "reported",
           0);
}

// ---------------------------------------------------------------------------
// 2. Abort reaction, in the real window.

void MeasureAbortReaction(const std::string& csvDir) {
    // Requests every 11.7 ms: out of step with the 50 ms slices, so over 60
    // runs they fall on every part of a slice.
    constexpr int kSamples = 60;
    constexpr double kStepMs = 11.7;
    constexpr double kSliceMs = 50;
    std::vector<double> reactions;
    std::ofstream csv(csvDir + "/abort-reaction.csv");
    csv << "request_ms,reaction_ms\n";

    auto* frame = new TimedFrame();
    frame->Show();
    for (int i = 0; i < kSamples; ++i) {
        const double at = 10 + i * kStepMs;
        Clock::time_point requested, started;
        wxTimer abortTimer;
        abortTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            requested = Clock::now();
            Click(frame, ID_ABORT_BUTTON);
        });
        const auto handled = RunInWindow(frame, [&] {
            started = Clock::now();
            abortTimer.StartOnce(static_cast<int>(at));
        });
        const double reaction = Ms(handled.back() - requested).count();
        reactions.push_back(reaction);
        csv << Ms(requested - started).count() << "," << reaction << "\n";
    }
    frame->Destroy();

    Report("abort reaction, median", Fmt("%.1f ms", Median(reactions)), "reported", 0);
    const double worst = *std::max_element(reactions.begin(), reactions.end());
    Report("abort reaction, maximum", Fmt("%.1f ms", worst), "<= slice + 2 = 52 ms",
           worst / (kSliceMs + 2));
}

// ---------------------------------------------------------------------------
// 3 and 4. Notification delivery and the event loop's longest stall, during
// complete runs of the real window.

// The longest gap between ticks of a 1 ms GUI timer.
double LongestGap(const std::vector<Clock::time_point>& ticks) {
    double gap = 0;
    for (size_t i = 1; i < ticks.size(); ++i)
        gap = std::max(gap, Ms(ticks[i] - ticks[i - 1]).count());
    return gap;
}

void MeasureDeliveryAndResponsiveness() {
    constexpr int kRuns = 3;  // a shared machine stalls now and then: the median run counts
    auto* frame = new TimedFrame();
    frame->Show();
    std::vector<double> delivery, stalls;
    size_t notifications = 0;
    for (int run = 0; run < kRuns; ++run) {
        frame->Reset();
        std::vector<Clock::time_point> ticks;
        wxTimer probe;
        probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ticks.push_back(Clock::now()); });
        const auto handled = RunInWindow(frame, [&] { probe.Start(1); });
        probe.Stop();
        stalls.push_back(LongestGap(ticks));

        // One sender, one queue: the i-th queued notification is the i-th handled.
        const auto queued = frame->Queued();
        notifications = std::max(notifications, queued.size());
        for (size_t i = 0; i < queued.size() && i < handled.size(); ++i) {
            delivery.push_back(Ms(handled[i] - queued[i]).count());
        }
    }

    // The same probe with no run: what the machine and the toolkit give anyway.
    std::vector<Clock::time_point> idleTicks;
    wxTimer probe;
    wxTimer end;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { idleTicks.push_back(Clock::now()); });
    RunLoop([&](wxEventLoopBase& loop) {
        end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
        probe.Start(1);
        end.StartOnce(5000);
    });
    probe.Stop();
    frame->Destroy();

    Report("notifications in one run", Fmt("%.0f", static_cast<double>(notifications)),
           "<= T + 3 = 52", notifications / 52.0);
    Report("delivery, queue to handler, median", Fmt("%.3f ms", Median(delivery)), "reported", 0);
    const double p99 = Quantile(delivery, 0.99);
    Report("delivery, queue to handler, p99", Fmt("%.3f ms", p99), "< 2 ms", p99 / 2);
    const double stall = Median(stalls);
    Report(
        "longest event-loop stall in a run (median of 3)",
        Fmt("%.1f ms", stall) + Fmt(" (runs: %.1f, %.1f, %.1f)", stalls[0], stalls[1], stalls[2]),
        "< 16 ms", stall / 16);
    Report("longest event-loop stall, 5 s idle", Fmt("%.1f ms", LongestGap(idleTicks)), "reported",
           0);
}

// ---------------------------------------------------------------------------
// 5. Cost: the worker thread's CPU, and the process's CPU against the same
// updates driven by a GUI timer without a thread.

// The floor under the worker's CPU figure: 100 bare 50 ms sleeps on a thread
// of their own, nothing else. What a sleep costs in the kernel depends on the
// machine and varies by half from minute to minute on a shared one, so the
// floor is taken beside the worker's run, at the same time.
class BareSleeps {
public:
    BareSleeps()
        : m_thread([this] {
              const auto begin = Clock::now();
              for (int i = 0; i < 100; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
              m_cpuMs = ThreadCpuMs();
              m_wallMs = Ms(Clock::now() - begin).count();
          }) {}
    // The thread writes into this object until it ends.
    ~BareSleeps() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits for the sleeps to end; their thread's CPU time in ms.
    double Join() {
        m_thread.join();
        return m_cpuMs;
    }
    double Share() const { return m_cpuMs / m_wallMs; }

private:
    double m_cpuMs = 0, m_wallMs = 0;  // written by m_thread, read after the join
    std::thread m_thread;
};

void MeasureCost() {
    constexpr int kRounds = 3;
    std::vector<double> workerShare, bareShare, overFloor, withWorker, withTimer;
    for (int round = 0; round < kRounds; ++round) {
        {
            auto* frame = new TimedFrame();
            frame->Show();
            double cpu0 = 0;
            Clock::time_point begin;
            std::unique_ptr<BareSleeps> bare;
            RunInWindow(frame, [&] {
                begin = Clock::now();
                cpu0 = ProcessCpuMs();
                bare = std::make_unique<BareSleeps>();
            });
            // Let the finished handler itself run, as the timer variant's last update does.
            wxTheApp->ProcessPendingEvents();
            const double wallMs = Ms(Clock::now() - begin).count();
            const double cpuMs = ProcessCpuMs() - cpu0;
            withWorker.push_back(cpuMs - bare->Join());  // the floor's thread is no part of it
            workerShare.push_back(frame->workerCpuMs / wallMs);
            bareShare.push_back(bare->Share());
            overFloor.push_back(workerShare.back() / bareShare.back());
            frame->Destroy();
        }
        {
            auto* frame = new BareFrame();
            frame->Show();
            wxTimer timer;
            int step = 0;
            double cpu0 = 0;
            RunLoop([&](wxEventLoopBase& loop) {
                timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                    if (step == 0) {
                        frame->gauge->SetRange(50);
                    } else if (step < 50) {
                        frame->gauge->SetValue(step);
                    } else {
                        frame->gauge->SetValue(50);
                        frame->status->SetLabelText("Background Worker finished");
                        frame->start->Enable(true);
                        frame->start->SetFocus();
                        timer.Stop();
                        loop.ScheduleExit();
                    }
                    ++step;
                });
                cpu0 = ProcessCpuMs();
                frame->start->Enable(false);
                timer.Start(100);
            });
            withTimer.push_back(ProcessCpuMs() - cpu0);
            frame->Destroy();
        }
    }
    const double share = Median(workerShare) * 100;
    Report("100 bare 50 ms sleeps: thread CPU / wall", Fmt("%.4f %%", Median(bareShare) * 100),
           "reported", 0);
    // Over the floor, the worker pays for queuing its 52 notifications, which
    // wakes the GUI thread each time. Medians of 1.1x to 1.6x were measured here,
    // single rounds up to 3.1x; a worker that polled or waited busily would be
    // ten to hundreds of times the floor, which the 2x bound still catches.
    const double ratio = Median(overFloor);
    Report("worker thread CPU / run wall time",
           Fmt("%.4f %% = %.2fx bare sleeps", share, ratio) + " (rounds: " + List(overFloor) + ")",
           "<= 2x bare sleeps", ratio / 2);
    const double processRatio = Median(withWorker) / Median(withTimer);
    Report("process CPU: worker run / GUI-timer run",
           Fmt("%.1f / %.1f ms = %.2fx", Median(withWorker), Median(withTimer), processRatio),
           "<= 1.2x", processRatio / 1.2);
}

// ---------------------------------------------------------------------------
// 6. The background task (task/): what reporting through it costs a work of
// ten million trivial units, how many notifications such a run queues, and
// how soon a stop ends work blocked in a read that its interrupt wakes.

// Counts what a run queues, on the run's thread, and frees it: no window.
// Or keeps it, as the queue of a window that handles nothing until the run
// ends would, to weigh what the run's notifications hold.
class CountingSink : public wxEvtHandler {
public:
    CountingSink() = default;
    explicit CountingSink(bool keep) : m_keep(keep) {}
    void QueueEvent(wxEvent* event) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (event->GetId() == TaskRun::ID_POSITION) ++positions;
        if (event->GetId() == TaskRun::ID_FINISHED) {
            finishedAt = Clock::now();
            finished.notify_all();
        }
        if (m_keep) {
            m_kept.emplace_back(event);
        } else {
            delete event;
        }
    }
    void WaitForFinished() {
        std::unique_lock<std::mutex> lock(m_mutex);
        finished.wait(lock, [&] { return finishedAt != Clock::time_point(); });
    }
    int positions = 0;
    Clock::time_point finishedAt;

private:
    const bool m_keep = false;
    std::vector<std::unique_ptr<wxEvent>> m_kept;
    std::mutex m_mutex;
    std::condition_variable finished;
};

// One unit of trivial work: a step of a xorshift generator, which no
// compiler can fold away or spread over several units at once.
inline std::uint64_t Unit(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}
constexpr std::uint64_t kUnits = 10'000'000;

double BareLoopMs(std::uint64_t& out) {
    double ms = 0;
    std::thread([&] {
        const auto begin = Clock::now();
        std::uint64_t x = 88172645463325252ULL;
        for (std::uint64_t done = 1; done <= kUnits; ++done) x = Unit(x);
        ms = Ms(Clock::now() - begin).count();
        out = x;
    }).join();
    return ms;
}

// The loop of BareLoopMs through the task, reporting each unit. A total
// beyond kUnits has the run report the last kUnits of it, up to the full gauge.
double TaskLoopMs(std::uint64_t& out, int& positions, int gauge, CountingSink& sink,
                  std::uint64_t total = kUnits) {
    double ms = 0;
    auto run = std::make_shared<TaskRunOf<std::uint64_t>>(&sink, gauge);
    run->Start([&](TaskControl& task) {
        const auto begin = Clock::now();
        std::uint64_t x = 88172645463325252ULL;
        const std::uint64_t before = total - kUnits;
        for (std::uint64_t done = 1; done <= kUnits; ++done) {
            x = Unit(x);
            task.Progress(before + done, total);
        }
        ms = Ms(Clock::now() - begin).count();
        return x;
    });
    run->WaitUntilReleased();
    out = *run->GetResult();
    positions = sink.positions;
    return ms;
}

// The thread that calls this, as the kernel names it, once it is about to
// block; WaitUntilBlocked waits for it to be asleep there.
class BlockingThread {
public:
    void AboutToBlock() { m_tid = gettid(); }
    // Between AboutToBlock and the blocking call the thread does nothing
    // that sleeps, so asleep it is in that call: the figures time the
    // wake-up, not the way there.
    void WaitUntilBlocked() const {
        while (m_tid == 0) std::this_thread::yield();
        const std::string path = "/proc/self/task/" + std::to_string(m_tid.load()) + "/stat";
        for (;;) {
            std::ifstream file(path);
            const std::string stat((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            // The state follows the command's name, which ends at the last ')'.
            if (stat.compare(stat.rfind(')') + 2, 1, "S") == 0) return;
            std::this_thread::yield();
        }
    }

private:
    std::atomic<pid_t> m_tid{0};
};

// Blocked in poll() on a pipe until a byte arrives: the interrupt's own
// cost is the time from the write to the thread's wake-up.
double BareInterruptMs() {
    int wake[2];
    if (pipe(wake) != 0) return 0;
    Clock::time_point woke;
    BlockingThread blocking;
    std::thread reader([&] {
        pollfd fd{wake[0], POLLIN, 0};
        blocking.AboutToBlock();
        poll(&fd, 1, -1);
        woke = Clock::now();
    });
    blocking.WaitUntilBlocked();
    const char byte = 0;
    const auto asked = Clock::now();
    [[maybe_unused]] const ssize_t written = write(wake[1], &byte, 1);
    reader.join();
    close(wake[0]);
    close(wake[1]);
    return Ms(woke - asked).count();
}

// The same wait inside a run, its interrupt registered on the stop token:
// from the stop asked for to the finished notification queued.
double TaskInterruptMs() {
    CountingSink sink;
    BlockingThread blocking;
    auto run = std::make_shared<TaskRunOf<int>>(&sink, 50);
    run->Start([&](TaskControl& task) {
        int wake[2];
        if (pipe(wake) != 0) return 0;
        {
            const std::stop_callback interrupt(task.StopToken(), [&] {
                const char byte = 0;
                [[maybe_unused]] const ssize_t written = write(wake[1], &byte, 1);
            });
            pollfd fd{wake[0], POLLIN, 0};
            blocking.AboutToBlock();
            poll(&fd, 1, -1);
        }
        close(wake[0]);
        close(wake[1]);
        return 1;
    });
    blocking.WaitUntilBlocked();
    const auto asked = Clock::now();
    run->RequestStop();
    sink.WaitForFinished();
    run->WaitUntilReleased();
    return Ms(sink.finishedAt - asked).count();
}

// This process's resident memory now, in KiB.
long ResidentKb() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void MeasureTask() {
    constexpr int kRounds = 7;
    std::vector<double> bare, task, ratios;
    int positions = 0;
    std::uint64_t bareOut = 0, taskOut = 0;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(BareLoopMs(bareOut));
        CountingSink sink;
        task.push_back(TaskLoopMs(taskOut, positions, 50, sink));
        ratios.push_back(task.back() / bare.back());
    }
    if (bareOut != taskOut) std::fprintf(stderr, "the two loops computed different things\n");
    const double ratio = Median(ratios);
    Report("10M trivial units: through the task / bare loop",
           Fmt("%.1f / %.1f ms = %.3fx", Median(task), Median(bare), ratio), "<= 1.05x",
           ratio / 1.05);

    // The last units of the largest total whose every product fits 64 bits,
    // where the full gauge's threshold is the largest number it computes.
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max() / 50;
    std::vector<double> largeBare, large, largeRatios;
    for (int round = 0; round < kRounds; ++round) {
        CountingSink sink;
        int unused = 0;
        largeBare.push_back(BareLoopMs(bareOut));
        large.push_back(TaskLoopMs(taskOut, unused, 50, sink, kLargest));
        largeRatios.push_back(large.back() / largeBare.back());
    }
    const double largeRatio = Median(largeRatios);
    Report("the last 10M units of 2^64 / 50: task / bare",
           Fmt("%.1f / %.1f ms = %.3fx", Median(large), Median(largeBare), largeRatio), "<= 1.05x",
           largeRatio / 1.05);
    Report("progress notifications for 10M units", Fmt("%.0f", positions), "<= 50 gauge positions",
           positions / 50.0);

    // A gauge of a million positions, whose notifications the window's
    // queue keeps until the run has ended: how many, and the memory they hold.
    const long before = ResidentKb();
    std::uint64_t fineOut = 0;
    int finePositions = 0;
    CountingSink queue(/*keep=*/true);
    TaskLoopMs(fineOut, finePositions, 1'000'000, queue);
    const long grown = std::max(0L, ResidentKb() - before);
    Report("notifications for 10M units, gauge of 1,000,000", Fmt("%.0f", finePositions), "<= 1001",
           finePositions / 1001.0);
    Report("memory they hold in the queue", Fmt("%.0f KiB", static_cast<double>(grown)), "<= 1 MiB",
           static_cast<double>(grown) / 1024.0);

    std::vector<double> bareWake, taskWake;
    for (int round = 0; round < 30; ++round) {
        bareWake.push_back(BareInterruptMs());
        taskWake.push_back(TaskInterruptMs());
    }
    const double over = Median(taskWake) - Median(bareWake);
    Report("stop to outcome, work blocked in a read, median",
           Fmt("%.3f ms; the interrupt alone %.3f ms; + %.3f ms", Median(taskWake),
               Median(bareWake), over),
           "<= interrupt + 1 ms", over / 1.0);
}

// ---------------------------------------------------------------------------
// 7. Start-up: separate processes of this program, one building the real
// window and one the bare frame.

struct StartupSample {
    double ms, rssKb;
};

StartupSample SampleStartup(const std::string& self, const char* variant) {
    const auto launched = Clock::now();
    const std::string cmd = self + " --startup=" + variant;
    FILE* child = popen(cmd.c_str(), "r");
    long long idleNs = 0;
    long rss = 0;
    const bool read = std::fscanf(child, "%lld %ld", &idleNs, &rss) == 2;
    pclose(child);
    if (!read) {
        std::fprintf(stderr, "the %s start-up sample printed nothing\n", variant);
        std::exit(1);
    }
    const double ms =
        (idleNs - std::chrono::duration_cast<std::chrono::nanoseconds>(launched.time_since_epoch())
                      .count()) /
        1e6;
    return {ms, static_cast<double>(rss)};
}

void MeasureStartup(const std::string& self) {
    std::vector<double> realMs, bareMs, realRss, bareRss;
    SampleStartup(self, "bare");  // warms the file cache for both
    for (int i = 0; i < 7; ++i) {
        const auto r = SampleStartup(self, "real");
        const auto b = SampleStartup(self, "bare");
        realMs.push_back(r.ms);
        bareMs.push_back(b.ms);
        realRss.push_back(r.rssKb);
        bareRss.push_back(b.rssKb);
    }
    const double t = Median(realMs) / Median(bareMs);
    Report("start-up to shown and idle: real / bare",
           Fmt("%.0f / %.0f ms = %.3fx", Median(realMs), Median(bareMs), t), "<= 1.10x", t / 1.10);
    const double m = Median(realRss) / Median(bareRss);
    Report("peak RSS: real / bare",
           Fmt("%.1f / %.1f MiB = %.3fx", Median(realRss) / 1024, Median(bareRss) / 1024, m),
           "<= 1.05x", m / 1.05);
}

// The child side: show the window, wait for the first idle moment after it
// is on screen, print when that was and the peak RSS.
int RunStartupChild(bool real) {
    wxFrame* frame = real ? static_cast<wxFrame*>(new MyFrame()) : new BareFrame();
    frame->Show();
    wxGUIEventLoop loop;
    frame->Bind(wxEVT_IDLE, [&](wxIdleEvent&) {
        if (frame->IsShownOnScreen()) loop.ScheduleExit();
    });
    loop.Run();
    const auto idle =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%lld %ld\n", static_cast<long long>(idle), u.ru_maxrss);
    std::fflush(stdout);
    frame->Destroy();
    return 0;
}

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    std::string csvDir = ".";
    std::string startup;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--csv" && i + 1 < argc) csvDir = argv[++i];
        if (arg.rfind("--startup=", 0) == 0) startup = arg.substr(10);
    }
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) return 2;
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);

    int rc = 0;
    if (!startup.empty()) {
        rc = RunStartupChild(startup == "real");
    } else {
        std::fprintf(stderr, "measuring (about 90 s)...\n");
        MeasureAccuracy();
        MeasureAbortReaction(csvDir);
        MeasureDeliveryAndResponsiveness();
        MeasureCost();
        MeasureTask();
        MeasureStartup(argv[0]);
        // The table: one line a figure, tab-separated for the script to format.
        for (const Row& r : g_rows) {
            std::printf("%s\t%s\t%s\t%s\t%s\n", r.figure.c_str(), r.measured.c_str(),
                        r.goal.c_str(), r.ratio > 0 ? Fmt("%.2f", r.ratio).c_str() : "-",
                        r.ratio == 0 ? "-" : (r.ratio <= 1 ? "pass" : "MISS"));
        }
    }
    wxEntryCleanup();
    return rc;
}
