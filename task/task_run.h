#pragma once

// The thread's side of a background task: what a work function is given, and
// the record of one run that the window and the run's thread share. Needs the
// toolkit's base library only: events and their queue, no window.

#include "task_sync.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

class wxEvtHandler;
class TaskRun;

// What the work function gets: a way to report progress and a way to learn
// that a stop was asked for. Call it from the work's own thread only.
class TaskControl {
public:
    // Whether a stop has been asked for. Poll it between units of the work.
    bool StopRequested() const noexcept { return m_stop.stop_requested(); }

    // For work that blocks: a std::stop_callback registered on this token
    // runs when the stop is asked for, on the thread that asks, and can
    // interrupt the blocking call (close a descriptor, wake a poll). It runs
    // at once if the stop was asked for already.
    task_sync::StopToken StopToken() const noexcept;

    // done of total units, in the work's own terms, any total; total 0 when
    // the work cannot tell (a stream, a FIFO): the gauge then pulses until a
    // total comes. The gauge follows in its own positions, and a position is
    // sent only once it is a thousandth of the gauge past the last one sent:
    // a run sends at most about a thousand progress notifications, however
    // fine the gauge and however many units the work has. Positions never
    // go back; a completed run ends with the gauge full.
    void Progress(std::uint64_t done, std::uint64_t total) {
        // The common case costs one comparison: no new position yet.
        if (done < m_nextAt && total == m_total) return;
        Advance(done, total);
    }

    // For work that counts in gauge positions itself: the gauge's range and
    // position, each sent as it is given. A run that uses these is left
    // where it puts the gauge.
    void SetRange(int range);
    void SetPosition(int position);

    TaskControl(const TaskControl&) = delete;
    TaskControl& operator=(const TaskControl&) = delete;

private:
    friend class TaskRun;
    TaskControl(const TaskRun& run, task_sync::StopToken stop, int positions);

    void Advance(std::uint64_t done, std::uint64_t total);

    const TaskRun& m_run;
    const task_sync::StopToken m_stop;
    const int m_positions;
    // The fewest positions between two notifications: a thousandth of the gauge.
    const int m_stride;
    int m_position = 0;  // the last position sent
    // The first count of m_total units that reaches the next position to send.
    // A total of 0 matches none: the first call tells the gauge to pulse.
    std::uint64_t m_total = ~std::uint64_t{0};
    std::uint64_t m_nextAt = 0;
    bool m_pulsing = false;
    bool m_ownPositions = false;
};

// The work of one run behind one virtual call, whatever its type:
// std::function would need it copyable, and work that owns a file or a
// connection is not.
class TaskBody {
public:
    virtual ~TaskBody() = default;
    virtual void operator()(TaskControl& control) = 0;
};

// How a run ended, as the window's side learns it.
enum class TaskEnd {
    Completed,   // the work returned, and no stop was asked for before it did
    Cancelled,   // a stop was asked for before the work returned or threw
    Failed,      // the work threw, unasked
    NotStarted,  // no thread could be created: the work never ran
};

// The record of one run, shared by the window's side and the run's thread
// through a std::shared_ptr (task_sync::Shared): whichever lets go last frees it, so neither can
// free it under the other. A record serves exactly one run.
//
// The thread uses the sink until the run is released, that is until it has
// queued its finished notification, and never after: the sink must stay
// valid until then (WaitUntilReleased).
class TaskRun : public task_sync::EnableShared<TaskRun> {
public:
    // The ids of the wxEVT_THREAD notifications that a run queues into its
    // sink, each carrying one integer: the gauge's range, its position, the
    // end (0), and a total that the work cannot tell (0: the gauge pulses
    // until a position comes). Allocated from the toolkit's event-type
    // counter during static initialisation, and only read afterwards.
    static const int ID_RANGE;
    static const int ID_POSITION;
    static const int ID_FINISHED;
    static const int ID_PULSE;

    TaskRun(wxEvtHandler* sink, int positions);
    virtual ~TaskRun() = default;
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;

    // Asks the work to stop: its StopRequested() turns true, and the stop
    // callbacks registered on its token run, here, before this returns.
    void RequestStop() noexcept { m_stop.request_stop(); }

    // Blocks until the run has queued its finished notification.
    void WaitUntilReleased() const { m_released.Wait(); }
    bool IsReleased() const { return m_released.IsSet(); }

    // How the run ended: read it on handling the finished notification, when
    // the thread has written it (the queue's lock orders that write first).
    TaskEnd End() const { return m_end; }
    // What the work threw (Failed, or Cancelled by a throw), else null.
    const std::exception_ptr& Error() const { return m_error; }
    // The same, taken out of the record, like TakeResult(): an exception may
    // hold the toolkit's objects, which only the GUI thread may destroy.
    std::exception_ptr TakeError() { return std::exchange(m_error, nullptr); }

protected:
    // Runs the body, the work that writes its result into the record, on a
    // new, detached thread that holds its own reference to this record.
    // Throws std::system_error if no thread can be created; nothing runs
    // then, no notification will come, and the body is destroyed here.
    void Launch(std::unique_ptr<TaskBody> body);

private:
    // The thread's whole life, around the body. Whatever the work throws is
    // caught here, before the outcome is written: the finished notification
    // always comes, and the run is always released. The body, and what the
    // work holds, is destroyed before the release too: nothing of the
    // program's runs on this thread once the window may be gone.
    void Run();

    friend class TaskControl;
    void Send(int id, int value) const;
    void Finish(TaskEnd end, std::exception_ptr error, const TaskControl& control);

    wxEvtHandler* const m_sink;
    const int m_positions;
    task_sync::StopSource m_stop;
    // Set by Launch before the thread exists, which orders the write before
    // the thread's first read; from then on the thread's alone.
    std::unique_ptr<TaskBody> m_body;
    // Written by the thread before it queues the finished notification.
    TaskEnd m_end = TaskEnd::NotStarted;
    std::exception_ptr m_error;
    task_sync::Signal m_released;
};

// A run whose work returns a Result: any movable type.
template <typename Result>
class TaskRunOf : public TaskRun {
public:
    using TaskRun::TaskRun;

    // work: a callable, move-only ones too, that takes a TaskControl& and
    // returns a Result. Throws std::system_error if no thread can be created.
    template <typename Work>
    void Start(Work work) {
        static_assert(std::is_invocable_r_v<Result, Work&, TaskControl&>,
                      "the work takes a TaskControl& and returns the task's Result");
        // The thread's own reference keeps this record, which the body
        // writes to, alive while it runs.
        class Body final : public TaskBody {
        public:
            Body(TaskRunOf& run, Work&& work) : m_run(run), m_work(std::move(work)) {}
            void operator()(TaskControl& control) override {
                m_run.m_result = std::make_unique<Result>(m_work(control));
            }

        private:
            TaskRunOf& m_run;
            Work m_work;
        };
        Launch(std::make_unique<Body>(*this, std::move(work)));
    }

    // The work's result once it has returned (Completed, and Cancelled when
    // the work returned what it had), else null. Like End(), read it on
    // handling the finished notification.
    Result* GetResult() const { return m_result.get(); }
    // The same, taken out of the record: whoever takes it destroys it, on
    // the GUI thread, whichever thread lets go of the record last.
    std::unique_ptr<Result> TakeResult() { return std::move(m_result); }

private:
    std::unique_ptr<Result> m_result;
};
