// The demo's window and its worker in every order of their threads' steps,
// within a bound on preemptions: the worker's thread, the GUI thread that
// handles its notifications, and the user's clicks and closes, each at any
// point of a run.
//
//     demo_schedules [--bound N | --random N] [--replay STATE] [FILTER]
//
// As task_schedules, for app/my_frame.cpp and worker/background_worker.cpp,
// unmodified, against the same fake toolkit.

#include <relacy/relacy_std.hpp>

#include "my_frame.h"
#include "schedules_main.h"
#include "translations.h"

#include <wx/button.h>

#include <string>
#include <vector>

// The test's stand-in for the program's languages: it speaks English.
wxLayoutDirection SpokenLayoutDirection() {
    return wxLayout_LeftToRight;
}

struct MyFrameProbe {
    static bool Running(const MyFrame& frame) { return frame.m_worker != nullptr; }
    // Read without a step of the checker's own: what the flag holds now.
    static bool AbortRequested(const MyFrame& frame) {
        return frame.m_worker != nullptr && frame.m_worker->m_abortRequested.debug_value();
    }
};

namespace {

enum class WorkKind { Runs, NoThread };
enum class Act { Start, Abort, Close, Destroy };

struct Scenario {
    WorkKind work;
    std::vector<Act> acts;

    std::string Name() const {
        static const char* const works[] = {"runs", "no_thread"};
        static const char* const names[] = {"start", "abort", "close", "destroy"};
        std::string name = std::string("frame/") + works[int(work)] + "/";
        if (acts.empty()) name += "none";
        for (std::size_t i = 0; i < acts.size(); ++i) {
            name += (i ? "+" : "") + std::string(names[int(acts[i])]);
        }
        return name;
    }
};

const Scenario* g_scenario = nullptr;

struct Observed {
    int starts = 0;
    int shown = 0;  // runs whose end the status text has shown
    // The user has asked the run that is on to stop, by its abort button or
    // by a close, and the click or the close has been handled.
    bool stopAsked = false;
    bool abortClicked = false;  // by the button, in the run that is on
    int progressAfterStop = 0;
    bool closeAsked = false;
    bool cutShort = false;   // a close or the destruction came mid-run
    bool closeWent = false;  // the window has begun to go
    bool destroying = false;
    bool destroyed = false;
};

struct DemoSchedules : rl::test_suite<DemoSchedules, 1> {
    static const std::size_t dynamic_thread_count = 2;

    void thread(unsigned) {
        const Scenario& scenario = *g_scenario;
        Observed observed;
        schedules::World world;
        fake::Toolkit& toolkit = world.Toolkit();
        // Every handler here is the window's own: it may destroy the window.
        const fake::OwnerActs owner;

        auto* frame = new MyFrame();
        auto* startButton = frame->FindWindow(ID_START_BUTTON);
        auto* abortButton = frame->FindWindow(ID_ABORT_BUTTON);
        auto alive = [&] { return !observed.destroyed && fake::Alive(frame); };
        auto running = [&] { return alive() && MyFrameProbe::Running(*frame); };

        toolkit.onQueued = [&](const wxEvent& event) {
            // The worker stops within one slice of being asked: at most the
            // tick of the slice it was in comes after, not the full gauge.
            if (event.GetId() == ID_WORKER_PROGRESS &&
                (observed.stopAsked || MyFrameProbe::AbortRequested(*frame))) {
                RL_ASSERT(++observed.progressAfterStop <= 1);
            }
        };
        toolkit.onLabel = [&](const std::string& text) {
            // Each run's end once, as it ended, and none once the window goes.
            RL_ASSERT(!observed.closeWent);
            RL_ASSERT(++observed.shown <= observed.starts);
            if (scenario.work == WorkKind::NoThread && observed.starts == 1) {
                RL_ASSERT(text.rfind("Background Worker could not be started: ", 0) == 0);
            } else if (observed.abortClicked) {
                RL_ASSERT(text == "Aborted by user");
            } else {
                RL_ASSERT(text == "Background Worker finished");
            }
        };
        // A destruction that cannot wait asks the run to stop before it waits.
        task_sync::BeforeWait() = [&] {
            if (observed.destroying) RL_ASSERT(MyFrameProbe::AbortRequested(*frame));
        };
        toolkit.onDestroy = [&](const wxWindow& window) {
            if (&window != frame) return;
            // A close that can wait lets the window go only once the run is over.
            RL_ASSERT(!MyFrameProbe::Running(*frame));
            observed.closeWent = true;
        };

        auto click = [&](wxWindow* button) {
            wxCommandEvent event(wxEVT_BUTTON, button->GetId());
            button->GetEventHandler()->ProcessEvent(event);
        };
        auto startRun = [&] {
            ++observed.starts;
            observed.stopAsked = false;
            observed.abortClicked = false;
            observed.progressAfterStop = 0;
            if (scenario.work == WorkKind::NoThread && observed.starts == 1) {
                task_sync::CurrentLaunches()->failing = 1;
            }
            click(startButton);
        };

        // Whether the next act can happen now: a disabled button takes no
        // click, and a window that has begun to go takes nothing.
        std::size_t nextAct = 0;
        auto canAct = [&] {
            if (nextAct == scenario.acts.size()) return false;
            if (!alive() || frame->IsBeingDeleted()) return false;
            return scenario.acts[nextAct] != Act::Start || startButton->IsEnabled();
        };
        auto act = [&] {
            switch (scenario.acts[nextAct++]) {
                case Act::Start:
                    startRun();
                    break;
                case Act::Abort: {
                    const bool wasRunning = running();
                    observed.abortClicked = wasRunning;
                    click(abortButton);
                    observed.stopAsked = wasRunning;
                    break;
                }
                case Act::Close: {
                    const bool wasRunning = running();
                    observed.closeAsked = true;
                    observed.cutShort = observed.cutShort || wasRunning;
                    frame->Close();
                    observed.stopAsked = wasRunning;
                    break;
                }
                case Act::Destroy: {
                    // A destruction that cannot wait: the window's destructor.
                    observed.cutShort = observed.cutShort || running();
                    observed.closeWent = true;
                    observed.destroying = true;
                    delete frame;
                    observed.destroyed = true;
                    break;
                }
            }
        };

        startRun();
        for (;;) {
            const bool pending = fake::HasPendingEvents();
            if (canAct() && (!pending || rl::rand(2) == 0)) {
                act();
            } else if (pending) {
                fake::DispatchOne();
            } else if (!fake::ProcessIdle()) {
                if (!running() && !canAct()) break;
                fake::WaitForEvent();
            }
        }
        // Every run has ended, a close that was asked for has gone through,
        // and each run's end has been shown but for the one a close cut short.
        RL_ASSERT(!running());
        RL_ASSERT(observed.closeWent || !observed.closeAsked);
        RL_ASSERT(observed.shown == observed.starts - (observed.cutShort ? 1 : 0));
        if (alive()) delete frame;
    }
};

std::vector<Scenario> AllScenarios() {
    std::vector<Scenario> all;
    const std::vector<std::vector<Act>> actLists = {
        {},
        {Act::Abort},
        {Act::Close},
        {Act::Close, Act::Close},
        {Act::Destroy},
        {Act::Abort, Act::Close},
        {Act::Start},
        {Act::Abort, Act::Start},
        {Act::Start, Act::Close},
    };
    for (auto work : {WorkKind::Runs, WorkKind::NoThread}) {
        for (const auto& acts : actLists) all.push_back({work, acts});
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    return schedules::Main<DemoSchedules>(argc, argv, "demo_schedules", AllScenarios(), g_scenario);
}
