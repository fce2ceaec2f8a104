// The real window and its worker, built with every protocol step recorded,
// driven through one scenario; writes the trace that model/check_trace.py
// checks against the model.
//
//   trace_scenarios --list
//   trace_scenarios SCENARIO TRACE_FILE [SEED]
//
// Exits 0 when the scenario ran to its end, 1 when it was cut short (the
// trace then lacks its "end" line), 2 on wrong use.
#include "my_frame.h"
#include "recorder.h"
#include "support/gui_input.h"
#include "support/thread_start_failure.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kSlices = MTP_TRACE_SLICES;
constexpr int kTicks = MTP_TRACE_TICKS;
constexpr auto kTimeout = std::chrono::seconds(10);

class TraceApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Records each notification just before the window handles it.
class HandledNotifications : public wxEventFilter {
public:
    HandledNotifications() { wxEvtHandler::AddFilter(this); }
    ~HandledNotifications() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        const int id = event.GetId();
        if (event.GetEventType() == wxEVT_THREAD &&
            (id == ID_WORKER_RANGE || id == ID_WORKER_PROGRESS || id == ID_WORKER_FINISHED)) {
            RecordStep(StepId::Handle, nullptr, id);
        }
        return Event_Skip;
    }
};

int Count(const std::vector<TracedStep>& steps, StepId step, int value) {
    int n = 0;
    for (const TracedStep& s : steps) n += s.step == step && s.value == value;
    return n;
}

// Plays a person's part, on the GUI thread, against one main window.
class Driver {
public:
    Driver() : m_frame(new MyFrame()) {
        MyFrame* frame = m_frame;
        m_frame->Bind(wxEVT_DESTROY, [frame](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == frame) RecordStep(StepId::Destroyed, nullptr);
            event.Skip();
        });
        m_frame->Show();
    }

    // A person can click only what is on screen.
    bool Click(int id) {
        auto* button = wxDynamicCast(wxWindow::FindWindowById(id, m_frame), wxButton);
        return button && m_frame->IsShown() && ::Click(button);
    }
    bool Start() { return Click(ID_START_BUTTON); }
    bool Abort() { return Click(ID_ABORT_BUTTON); }
    // force: a close that cannot be vetoed, as when the session ends.
    void Close(bool force) { m_frame->Close(force); }
    bool CloseUntilGone(bool force) {
        Close(force);
        return UntilGone();
    }

    bool Alive() const { return m_frame; }
    MyFrame* Frame() const { return m_frame; }
    // Every run that started has had its finished notification handled.
    bool Idle() const {
        const auto steps = TraceRecorder::Instance().Steps();
        return Count(steps, StepId::Start, 1) == Count(steps, StepId::Handle, ID_WORKER_FINISHED);
    }
    bool UntilIdle() {
        return PumpUntil([&] { return Idle(); });
    }
    bool UntilGone() {
        return PumpUntil([&] { return !Alive(); });
    }

private:
    wxWeakRef<MyFrame> m_frame;
};

// Where the worker thread is held while the person acts.
struct Point {
    const char* name;
    TraceRecorder::Where where;
    StepId step;
    int occurrence;
};
const Point kPoints[] = {
    {"before_first_check", TraceRecorder::Where::Before, StepId::Check, 1},
    {"before_last_check", TraceRecorder::Where::Before, StepId::Check, kSlices},
    {"after_last_check", TraceRecorder::Where::After, StepId::Check, kSlices},
    {"after_final_check", TraceRecorder::Where::After, StepId::FinalCheck, 1},
    {"after_result", TraceRecorder::Where::After, StepId::Result, 1},
};

enum class Action { Abort, Close, ForcedClose };

bool ActAt(Driver& d, const Point& point, Action action) {
    auto& recorder = TraceRecorder::Instance();
    recorder.Hold(point.where, point.step, point.occurrence);
    if (!d.Start()) return false;
    if (!PumpUntil([&] { return recorder.WaitUntilHeld(std::chrono::milliseconds(0)); })) {
        return false;
    }
    switch (action) {
        case Action::Abort:
            return d.Abort() && d.UntilIdle() && d.CloseUntilGone(false);
        case Action::Close:
            return d.CloseUntilGone(false);
        case Action::ForcedClose:
            return d.CloseUntilGone(true);
    }
    return false;
}

bool Complete(Driver& d, int runs) {
    for (int run = 0; run < runs; ++run) {
        if (!d.Start() || !d.UntilIdle()) return false;
    }
    return d.CloseUntilGone(false);
}

bool StartFails(Driver& d) {
    {
        ScopedThreadStartFailure failing;
        if (!d.Start()) return false;
    }
    return Complete(d, 1);
}

// The destructor runs while the finished notification is still queued: the
// idle time that deletes the window comes before the queue is emptied.
bool ForcedCloseWithFinishedQueued(Driver& d) {
    if (!d.Start()) return false;
    if (!TraceRecorder::Instance().WaitUntil(
            [](const auto& steps) { return Count(steps, StepId::Queue, ID_WORKER_FINISHED) == 1; },
            kTimeout)) {
        return false;
    }
    d.Close(true);
    wxTheApp->ProcessIdle();
    return !d.Alive();
}

// A close that cannot be vetoed deletes the window at the next idle time, not
// at once: the notifications already queued (the range and the first tick,
// the worker held just after it) are handled before the destructor runs.
bool ForcedCloseWithProgressQueued(Driver& d) {
    auto& recorder = TraceRecorder::Instance();
    recorder.Hold(TraceRecorder::Where::After, StepId::Queue, 2);
    if (!d.Start() || !recorder.WaitUntilHeld(kTimeout)) return false;
    return d.CloseUntilGone(true);
}

// Random inputs at random moments, with random pauses in the worker thread:
// one or two runs, each completed, aborted or closed, within the model's
// bound of four inputs.
bool Soak(Driver& d, std::uint32_t seed) {
    std::mt19937 random(seed);
    TraceRecorder::Instance().Jitter(seed);
    const auto pause = [&] {
        const auto ms = std::chrono::milliseconds(random() % (2 * 10 * kSlices));
        const auto until = std::chrono::steady_clock::now() + ms;
        PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    };
    const int runs = 1 + static_cast<int>(random() % 2);
    for (int run = 0; run < runs; ++run) {
        if (!d.Start()) return false;
        // The second run has one input left for itself: no abort.
        switch (random() % (run == 0 ? 4 : 3)) {
            case 0:
                break;
            case 1:
                pause();
                return d.CloseUntilGone(false);
            case 2:
                pause();
                return d.CloseUntilGone(true);
            case 3:
                pause();
                d.Abort();
                break;
        }
        if (!d.UntilIdle()) return false;
    }
    return d.CloseUntilGone(false);
}

struct Scenario {
    std::string name;
    std::function<bool(Driver&, std::uint32_t)> play;
};

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all = {
        {"complete", [](Driver& d, std::uint32_t) { return Complete(d, 1); }},
        {"two_runs", [](Driver& d, std::uint32_t) { return Complete(d, 2); }},
        {"start_fails", [](Driver& d, std::uint32_t) { return StartFails(d); }},
        {"forced_close_with_finished_queued",
         [](Driver& d, std::uint32_t) { return ForcedCloseWithFinishedQueued(d); }},
        {"forced_close_with_progress_queued",
         [](Driver& d, std::uint32_t) { return ForcedCloseWithProgressQueued(d); }},
    };
    const std::pair<const char*, Action> actions[] = {
        {"abort", Action::Abort}, {"close", Action::Close}, {"forced_close", Action::ForcedClose}};
    for (const auto& [verb, action] : actions) {
        for (const Point& point : kPoints) {
            all.push_back({std::string(verb) + "_" + point.name,
                           [&point, action = action](Driver& d, std::uint32_t) {
                               return ActAt(d, point, action);
                           }});
        }
    }
    all.push_back({"soak", Soak});
    return all;
}

// Every run's thread has let go of its record: nothing of the scenario is left.
bool AllThreadsDone() {
    return TraceRecorder::Instance().WaitUntil(
        [](const auto& steps) {
            return Count(steps, StepId::Start, 1) == Count(steps, StepId::ThreadLetsGo, 0);
        },
        kTimeout);
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TraceApp);

int main(int argc, char** argv) {
    const auto scenarios = Scenarios();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const Scenario& s : scenarios) std::cout << s.name << '\n';
        return 0;
    }
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: " << argv[0] << " --list | SCENARIO TRACE_FILE [SEED]\n";
        return 2;
    }
    const std::string name = argv[1];
    const std::uint32_t seed = argc == 4 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 0;
    const Scenario* scenario = nullptr;
    for (const Scenario& s : scenarios) {
        if (s.name == name) scenario = &s;
    }
    if (!scenario) {
        std::cerr << "no scenario " << name << '\n';
        return 2;
    }

    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) return 2;
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);
    auto& recorder = TraceRecorder::Instance();
    recorder.Begin(argv[2], {"scenario " + name, "seed " + std::to_string(seed),
                             "slices " + std::to_string(kSlices) + " tick-interval " +
                                 std::to_string(kSlices / kTicks)});
    bool complete = false;
    {
        auto loop = std::make_unique<wxGUIEventLoop>();
        wxEventLoopActivator active(loop.get());
        HandledNotifications handled;
        Driver driver;
        complete = PumpUntil([&] { return driver.Frame()->IsShownOnScreen(); }) &&
                   scenario->play(driver, seed) && AllThreadsDone() && !recorder.GateTimedOut();
    }
    recorder.End(complete);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return complete ? 0 : 1;
}
