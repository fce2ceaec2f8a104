#include "task_run.h"

#include <wx/event.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

// One translation unit defines all three, so they are allocated in this order.
const int TaskRun::ID_RANGE = wxNewEventType();
const int TaskRun::ID_POSITION = wxNewEventType();
const int TaskRun::ID_FINISHED = wxNewEventType();

namespace {

// The gauge position that done of total units reach, rounded down, exact for
// any count: done * positions can overflow 64 bits only when total is beyond
// 2^64 / positions, and there a long double's 64-bit mantissa is exact enough.
int PositionOf(std::uint64_t done, std::uint64_t total, int positions) {
    if (total == 0 || done >= total) return positions;
    const auto range = static_cast<std::uint64_t>(positions);
    if (total <= std::numeric_limits<std::uint64_t>::max() / range) {
        return static_cast<int>(done * range / total);
    }
    return static_cast<int>(static_cast<long double>(done) / static_cast<long double>(total) *
                            static_cast<long double>(range));
}

// The fewest of total units that reach a position: the inverse of
// PositionOf, rounded up. Near 2^64 a long double may round it one unit
// either way, which only moves the position's notification by that unit.
std::uint64_t UnitsFor(int position, std::uint64_t total, int positions) {
    const auto range = static_cast<std::uint64_t>(positions);
    const auto at = static_cast<std::uint64_t>(position);
    if (total <= std::numeric_limits<std::uint64_t>::max() / range) {
        return (at * total + range - 1) / range;
    }
    return static_cast<std::uint64_t>(
        std::ceil(static_cast<long double>(at) / static_cast<long double>(range) *
                  static_cast<long double>(total)));
}

}  // namespace

std::stop_token TaskControl::StopToken() const noexcept {
    return m_stop;
}

void TaskControl::Advance(std::uint64_t done, std::uint64_t total) {
    m_total = total;
    if (m_positions <= 0) {
        m_nextAt = std::numeric_limits<std::uint64_t>::max();  // no gauge: nothing to send
        return;
    }
    const int position = PositionOf(done, total, m_positions);
    if (position > m_position) {
        m_position = position;
        m_run.Send(TaskRun::ID_POSITION, position);
    }
    m_nextAt = m_position >= m_positions ? std::numeric_limits<std::uint64_t>::max()
                                         : UnitsFor(m_position + 1, total, m_positions);
}

void TaskControl::SetRange(int range) {
    m_ownPositions = true;
    m_run.Send(TaskRun::ID_RANGE, range);
}

void TaskControl::SetPosition(int position) {
    m_ownPositions = true;
    m_run.Send(TaskRun::ID_POSITION, position);
}

TaskRun::TaskRun(wxEvtHandler* sink, int positions)
    : m_sink(sink), m_positions(positions), m_releasedFuture(m_released.get_future().share()) {}

void LaunchDetachedThread(std::function<void()> body) {
    // The thread ends only once it has been detached. A thread that ends
    // first breaks MinGW-w64's threads (winpthreads 10, Debian 12's): the
    // detach recycles the thread's record while the thread's own exit still
    // uses it, and a later thread given that record may never start. Work
    // that ends at once, as a failed open does, is such a thread.
    std::promise<void> detached;
    std::thread thread([body = std::move(body), done = detached.get_future()] {
        body();
        done.wait();
    });
    thread.detach();
    detached.set_value();
}

void TaskRun::Launch(Body body) {
    // The thread's own reference keeps the record alive for as long as Run
    // uses it, whatever the window's side does meanwhile.
    LaunchDetachedThread([self = shared_from_this(), body = std::move(body)]() mutable {
        self->Run(std::move(body));
        // The thread's last act; the record goes with it if the window's
        // side has let go already.
        self.reset();
    });
}

void TaskRun::Run(Body body) {
    TaskControl control(*this, m_stop.get_token(), m_positions);
    if (m_positions > 0) Send(ID_RANGE, m_positions);
    std::exception_ptr error;
    try {
        body(control);
    } catch (...) {
        error = std::current_exception();
    }
    body = nullptr;
    // A fresh read: a stop asked for after the work's last poll still counts.
    const TaskEnd end = m_stop.stop_requested() ? TaskEnd::Cancelled
                        : error                 ? TaskEnd::Failed
                                                : TaskEnd::Completed;
    Finish(end, std::move(error), control);
}

bool TaskRun::IsReleased() const {
    return m_releasedFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void TaskRun::Send(int id, int value) const {
    // The queue takes ownership; without a sink the run only writes its outcome.
    if (m_sink == nullptr) return;
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(value);
    wxQueueEvent(m_sink, event);
}

void TaskRun::Finish(TaskEnd end, std::exception_ptr error, const TaskControl& control) {
    if (end == TaskEnd::Completed && !control.m_ownPositions && control.m_position < m_positions) {
        Send(ID_POSITION, m_positions);
    }
    m_end = end;
    m_error = std::move(error);
    // The queue's lock orders the outcome written above before the window's
    // handling of this notification.
    Send(ID_FINISHED, 0);
    // From here on the thread touches neither the sink nor the outcome.
    m_released.set_value();
}
