// The background task in every order of its threads' steps, within a bound
// on preemptions: the run's thread, the GUI thread that handles the run's
// notifications, and the user's acts, each at any point of a run.
//
//     task_schedules [--bound N | --random N] [--replay STATE] [FILTER]
//
// Each combination of window, work, acts and outcome handler is one test of
// the checker (schedules_main.h).

#include <relacy/relacy_std.hpp>

#include "background_task.h"
#include "schedules_main.h"

#include <string>
#include <vector>

namespace {

enum class WindowKind { Frame, RefusingFrame, Dialog, Panel };
enum class WorkKind { Polls, Throws, Blocks, NoThread };
enum class Act { Stop, Close, Destroy };
enum class Handler { Nothing, NextRun, EndsWindow, NestedLoop };

struct Scenario {
    WindowKind window;
    WorkKind work;
    std::vector<Act> acts;
    Handler handler;

    std::string Name() const {
        static const char* const windows[] = {"frame", "refusing_frame", "dialog", "panel"};
        static const char* const works[] = {"polls", "throws", "blocks", "no_thread"};
        static const char* const acts[] = {"stop", "close", "destroy"};
        static const char* const handlers[] = {"nothing", "next_run", "ends_window", "nested_loop"};
        std::string name = std::string(windows[int(window)]) + "/" + works[int(work)] + "/";
        if (this->acts.empty()) name += "none";
        for (std::size_t i = 0; i < this->acts.size(); ++i) {
            name += (i ? "+" : "") + std::string(acts[int(this->acts[i])]);
        }
        return name + "/" + handlers[int(handler)];
    }
};

// Read only while the checker runs; set between combinations.
const Scenario* g_scenario = nullptr;

constexpr unsigned kGuiThread = 0;
// More units than the gauge has positions, as a work's units often are.
constexpr int kUnits = 2;
constexpr int kPositions = 1;

// What the work returns: must be destroyed on the GUI thread, all but the
// work's own temporary, which the record's copy is moved from.
struct Answer {
    int value;
    bool movedFrom = false;
    explicit Answer(int v) : value(v) {}
    Answer(Answer&& other) noexcept : value(other.value) { other.movedFrom = true; }
    ~Answer() {
        if (!movedFrom) RL_ASSERT(rl::thread_index() == kGuiThread);
    }
};

// What the work throws: the exception object itself, which whoever holds it
// last destroys; the GUI thread, as for the result. It allocates nothing, as
// the checker asks of exceptions.
struct Thrown {
    ~Thrown() { RL_ASSERT(rl::thread_index() == kGuiThread); }
};

struct Observed {
    int starts = 0;    // runs started, NotStarted ones too
    int outcomes = 0;  // outcomes the handler received
    int finishedQueued = 0;
    int positionsQueued = 0;   // by the run that is on
    bool closeMidRun = false;  // the user closed the window while a run was on
    bool closeWent = false;    // the window's own handling has had a close
    bool windowGone = false;
    // The runs that a close cut short: none, or the one that was on.
    int cutShort = 0;

    // A close has gone through, or the window's destruction has come: the
    // run that was on then has had no outcome, and will have none.
    void WindowCloses() {
        closeWent = true;
        cutShort = starts - outcomes;
        RL_ASSERT(cutShort == 0 || (cutShort == 1 && closeMidRun));
    }
};

// What the work holds (a file, a connection): destroyed on the work's
// thread, before the run lets go of its sink.
struct Holding {
    Observed* observed;
    int run;
    Holding(Observed* o, int r) : observed(o), run(r) {}
    Holding(Holding&& other) noexcept : observed(other.observed), run(other.run) {
        other.observed = nullptr;
    }
    ~Holding() {
        if (observed == nullptr) return;
        RL_ASSERT(rl::thread_index() != kGuiThread);
        RL_ASSERT(observed->finishedQueued < run);
    }
};

// A call that blocks until another thread interrupts it, as a read from a
// pipe does until the pipe is closed.
class BlockingCall {
public:
    ~BlockingCall() { m_gone = true; }
    void Wait() {
        std::unique_lock<std::mutex> held(m_lock);
        m_woken.wait(held, [&] { return m_interrupted; });
    }
    void Interrupt() {
        {
            const std::lock_guard<std::mutex> held(m_lock);
            m_interrupted = true;
        }
        // The woken call may return before this does.
        m_woken.notify_one();
        RL_ASSERT(!m_gone);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_woken;
    bool m_interrupted = false;
    bool m_gone = false;
};

// The work of each kind, given the run's number. What a work that never
// runs holds goes on the GUI thread, and it holds nothing here.
auto MakeWork(WorkKind kind, Observed* observed, int run) {
    Holding holding(kind == WorkKind::NoThread ? nullptr : observed, run);
    return [kind, run, holding = std::move(holding)](TaskControl& control) -> Answer {
        switch (kind) {
            case WorkKind::Polls:
                for (int unit = 0; unit < kUnits && !control.StopRequested(); ++unit) {
                    control.Progress(unit + 1, kUnits);
                }
                break;
            case WorkKind::Throws:
                control.Progress(1, kUnits);
                throw Thrown{};
            case WorkKind::Blocks: {
                // The interrupt's state goes after its callback, whose
                // destructor waits for it to have run.
                BlockingCall call;
                task_sync::StopCallback interrupt(control.StopToken(), [&] { call.Interrupt(); });
                call.Wait();
                break;
            }
            case WorkKind::NoThread:
                break;
        }
        return Answer(run);
    };
}

// The window whose work it is, which keeps the task as a member, with its
// start and stop controls and its gauge as children: a frame, a dialog, or
// a panel in a frame.
class TaskUser {
public:
    virtual ~TaskUser() = default;
    virtual BackgroundTask<Answer>& Task() = 0;
    virtual void Start() = 0;
};

template <typename Base>
class TaskWindow final : public Base, public TaskUser {
public:
    TaskWindow(wxWindow* parent, const Scenario& scenario, Observed& observed)
        : Base(parent),
          m_scenario(scenario),
          m_observed(observed),
          m_task(this, [this](const TaskOutcome<Answer>& outcome) { OnOutcome(outcome); }) {
        m_task.SetControls(new wxWindow(this), new wxWindow(this), new wxGauge(this, kPositions));
    }
    ~TaskWindow() override { m_observed.windowGone = true; }

    BackgroundTask<Answer>& Task() override { return m_task; }

    // The first run does the scenario's work; a next run polls.
    void Start() override {
        const int run = ++m_observed.starts;
        const WorkKind work = run == 1 ? m_scenario.work : WorkKind::Polls;
        if (work == WorkKind::NoThread) task_sync::CurrentLaunches()->failing = 1;
        m_task.Start(MakeWork(work, &m_observed, run));
    }

private:
    void OnOutcome(const TaskOutcome<Answer>& outcome) {
        ++m_observed.outcomes;
        // One outcome for each run, and none once a close has gone through.
        RL_ASSERT(m_observed.outcomes <= m_observed.starts);
        RL_ASSERT(!m_observed.closeWent);
        switch (outcome.End()) {
            case TaskEnd::Completed:
                RL_ASSERT(outcome.GetResult() != nullptr);
                RL_ASSERT(outcome.GetResult()->value == m_observed.starts);
                break;
            case TaskEnd::Failed:
                RL_ASSERT(m_scenario.work == WorkKind::Throws && outcome.Error() != nullptr);
                break;
            case TaskEnd::NotStarted:
                RL_ASSERT(m_scenario.work == WorkKind::NoThread);
                break;
            case TaskEnd::Cancelled:
                break;
        }
        const fake::OwnerActs owner;
        switch (m_scenario.handler) {
            case Handler::Nothing:
                break;
            case Handler::NextRun:
                if (m_observed.starts == 1) Start();
                break;
            case Handler::EndsWindow:
                // A frame goes at idle time; a panel that replaces itself
                // goes at once, the task with it, inside this handler.
                if (auto* dialog = dynamic_cast<wxDialog*>(this)) {
                    if (dialog->IsModal()) dialog->EndModal(wxID_OK);
                } else {
                    this->Destroy();
                }
                break;
            case Handler::NestedLoop:
                // A message box: the user's acts may land in it.
                fake::Current()->runLoop([] { return true; });
                break;
        }
    }

    const Scenario& m_scenario;
    Observed& m_observed;
    BackgroundTask<Answer> m_task;
};

struct TaskSchedules : rl::test_suite<TaskSchedules, 1> {
    static const std::size_t dynamic_thread_count = 2;

    void thread(unsigned) {
        const Scenario& scenario = *g_scenario;
        Observed observed;
        schedules::World world;
        fake::Toolkit& toolkit = world.Toolkit();
        toolkit.onQueued = [&](const wxEvent& event) {
            if (event.GetId() == TaskRun::ID_FINISHED) {
                ++observed.finishedQueued;
                observed.positionsQueued = 0;
            }
            // A position once for each step of the gauge, not for each unit.
            if (event.GetId() == TaskRun::ID_POSITION) {
                RL_ASSERT(++observed.positionsQueued <= kPositions);
            }
        };

        // The top-level window that the user closes, and the window whose
        // work it is: the same one, or a panel in a frame.
        wxTopLevelWindow* top = nullptr;
        TaskUser* window = nullptr;
        auto itself = [&](auto* topLevel) {
            top = topLevel;
            window = topLevel;
        };
        if (scenario.window == WindowKind::Dialog) {
            itself(new TaskWindow<wxDialog>(nullptr, scenario, observed));
        } else if (scenario.window == WindowKind::Panel) {
            top = new wxFrame();
            window = new TaskWindow<wxWindow>(top, scenario, observed);
        } else {
            itself(new TaskWindow<wxFrame>(nullptr, scenario, observed));
        }
        auto* const dialog = dynamic_cast<wxDialog*>(top);
        std::size_t nextAct = 0;
        auto running = [&] { return !observed.windowGone && window->Task().IsRunning(); };
        // Whether the window's own handling has taken the close: a frame is
        // going, a dialog has ended; or the task has gone with its panel.
        auto closed = [&] {
            if (observed.windowGone || !fake::Alive(top) || top->IsBeingDeleted()) return true;
            return dialog != nullptr && !dialog->IsModal();
        };

        // The window's own close handling, which the task hands the held
        // close to: "Save changes?" - No refuses every close that can be.
        top->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& event) {
            // A close that can wait reaches it only once the run has ended.
            RL_ASSERT(!event.CanVeto() || !running());
            if (scenario.window == WindowKind::RefusingFrame && event.CanVeto()) {
                event.Veto();
                return;
            }
            if (dialog == nullptr) observed.WindowCloses();
            event.Skip();
        });
        // A dialog's close clicks Cancel, which ends it.
        top->Bind(
            wxEVT_BUTTON,
            [&](wxCommandEvent& event) {
                RL_ASSERT(!running());
                observed.WindowCloses();
                event.Skip();
            },
            wxID_CANCEL);

        auto act = [&] {
            switch (scenario.acts[nextAct++]) {
                case Act::Stop:
                    if (!observed.windowGone) window->Task().Stop();
                    break;
                case Act::Close:
                    if (closed()) break;
                    if (running()) observed.closeMidRun = true;
                    top->Close();
                    break;
                case Act::Destroy: {
                    // A destruction that cannot wait: the window's destructor.
                    if (closed()) break;
                    if (running()) observed.closeMidRun = true;
                    observed.WindowCloses();
                    const fake::OwnerActs owner;
                    delete top;
                    break;
                }
            }
        };

        // The GUI thread's loop: the user may act between any two events.
        toolkit.runLoop = [&](const std::function<bool()>& done) {
            for (;;) {
                const bool pending = fake::HasPendingEvents();
                if (nextAct < scenario.acts.size() && (!pending || rl::rand(2) == 0)) {
                    act();
                } else if (pending) {
                    fake::DispatchOne();
                } else if (!fake::ProcessIdle()) {
                    if (done() || !running()) return;
                    fake::WaitForEvent();
                }
            }
        };

        window->Start();
        if (dialog != nullptr) {
            // A held close ends ShowModal once the run has ended; ending it
            // twice the fake toolkit asserts against.
            dialog->ShowModal();
            RL_ASSERT(!running());
        }
        toolkit.runLoop([] { return false; });
        // Whatever the acts, every run has ended by now, or the destruction
        // has waited for it.
        RL_ASSERT(!running());
        if (fake::Alive(top)) {
            const fake::OwnerActs owner;
            if (top->IsBeingDeleted()) {
                fake::ProcessIdle();
            } else {
                delete top;
            }
        }
        // A run that no close cut short had its outcome; one that a close cut
        // short had none.
        RL_ASSERT(observed.outcomes == observed.starts - observed.cutShort);
    }
};

std::vector<Scenario> AllScenarios() {
    std::vector<Scenario> all;
    const std::vector<std::vector<Act>> actLists = {{},
                                                    {Act::Stop},
                                                    {Act::Close},
                                                    {Act::Close, Act::Close},
                                                    {Act::Destroy},
                                                    {Act::Stop, Act::Close}};
    for (auto window :
         {WindowKind::Frame, WindowKind::RefusingFrame, WindowKind::Dialog, WindowKind::Panel}) {
        for (auto work :
             {WorkKind::Polls, WorkKind::Throws, WorkKind::Blocks, WorkKind::NoThread}) {
            for (const auto& acts : actLists) {
                // Blocking work ends only when someone asks it to stop.
                if (work == WorkKind::Blocks && acts.empty()) continue;
                // A modal dialog lives on its owner's stack, under its own
                // ShowModal: nothing destroys it mid-run.
                if (window == WindowKind::Dialog && acts == std::vector<Act>{Act::Destroy}) {
                    continue;
                }
                for (auto handler : {Handler::Nothing, Handler::NextRun, Handler::EndsWindow,
                                     Handler::NestedLoop}) {
                    all.push_back({window, work, acts, handler});
                }
            }
        }
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    return schedules::Main<TaskSchedules>(argc, argv, "task_schedules", AllScenarios(), g_scenario);
}
