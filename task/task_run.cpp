#include "task_run.h"

#include <wx/event.h>

#include <algorithm>
#include <limits>
#include <utility>

// One translation unit defines all four, so they are allocated in this order.
const int TaskRun::ID_RANGE = wxNewEventType();
const int TaskRun::ID_POSITION = wxNewEventType();
const int TaskRun::ID_FINISHED = wxNewEventType();
const int TaskRun::ID_PULSE = wxNewEventType();

namespace {

// However fine the gauge, a run sends at most about this many positions.
constexpr int kMostPositionsSent = 1000;

// The fewest of total units that reach a position: position * total /
// positions, rounded up, exact for any total. With total = q * positions + r
// neither product can overflow: position * q is at most total, and
// position * r is below positions squared, below 2^62.
std::uint64_t UnitsFor(int position, std::uint64_t total, int positions) {
    const auto range = static_cast<std::uint64_t>(positions);
    const auto at = static_cast<std::uint64_t>(position);
    return at * (total / range) + (at * (total % range) + range - 1) / range;
}

// The gauge position that done of total units reach, rounded down: the most
// positions whose UnitsFor is at most done. Where done * positions would
// overflow 64 bits, a long double's estimate is off by a position at most,
// and UnitsFor, being exact, puts it right.
int PositionOf(std::uint64_t done, std::uint64_t total, int positions) {
    if (done >= total) return positions;
    const auto range = static_cast<std::uint64_t>(positions);
    if (done <= std::numeric_limits<std::uint64_t>::max() / range) {
        return static_cast<int>(done * range / total);
    }
    auto position = static_cast<int>(static_cast<long double>(done) /
                                     static_cast<long double>(total) * positions);
    position = std::clamp(position, 0, positions);
    while (position < positions && UnitsFor(position + 1, total, positions) <= done) ++position;
    while (position > 0 && UnitsFor(position, total, positions) > done) --position;
    return position;
}

}  // namespace

TaskControl::TaskControl(const TaskRun& run, task_sync::StopToken stop, int positions)
    : m_run(run),
      m_stop(std::move(stop)),
      m_positions(positions),
      m_stride(std::max(1, (positions + kMostPositionsSent - 1) / kMostPositionsSent)) {}

task_sync::StopToken TaskControl::StopToken() const noexcept {
    return m_stop;
}

void TaskControl::Advance(std::uint64_t done, std::uint64_t total) {
    m_total = total;
    m_nextAt = std::numeric_limits<std::uint64_t>::max();
    if (m_positions <= 0) return;  // no gauge: nothing to send
    if (total == 0) {
        // Nothing to measure by: one notification, and the gauge pulses on
        // the GUI thread's own time, however many units follow.
        if (!m_pulsing) m_run.Send(TaskRun::ID_PULSE, 0);
        m_pulsing = true;
        return;
    }
    const int position = PositionOf(done, total, m_positions);
    if (position > m_position || m_pulsing) {
        // Leaving the pulse takes a position, even the one the gauge had.
        m_position = std::max(position, m_position);
        m_pulsing = false;
        m_run.Send(TaskRun::ID_POSITION, m_position);
    }
    if (m_position < m_positions) {
        m_nextAt = UnitsFor(std::min(m_position + m_stride, m_positions), total, m_positions);
    }
}

void TaskControl::SetRange(int range) {
    m_ownPositions = true;
    m_run.Send(TaskRun::ID_RANGE, range);
}

void TaskControl::SetPosition(int position) {
    m_ownPositions = true;
    m_run.Send(TaskRun::ID_POSITION, position);
}

TaskRun::TaskRun(wxEvtHandler* sink, int positions) : m_sink(sink), m_positions(positions) {}

void TaskRun::Launch(std::unique_ptr<TaskBody> body) {
    m_body = std::move(body);
    try {
        // The thread's own reference keeps the record alive for as long as
        // Run uses it, whatever the window's side does meanwhile.
        task_sync::LaunchDetachedThread([self = shared_from_this()]() mutable {
            self->Run();
            // The thread's last act; the record goes with it if the window's
            // side has let go already.
            self.reset();
        });
    } catch (...) {
        // No thread: the work never ran, and what it holds goes here.
        m_body.reset();
        throw;
    }
}

void TaskRun::Run() {
    std::unique_ptr<TaskBody> body = std::move(m_body);
    TaskControl control(*this, m_stop.get_token(), m_positions);
    if (m_positions > 0) Send(ID_RANGE, m_positions);
    std::exception_ptr error;
    try {
        (*body)(control);
    } catch (...) {
        error = std::current_exception();
    }
    body.reset();
    // A fresh read: a stop asked for after the work's last poll still counts.
    const TaskEnd end = m_stop.stop_requested() ? TaskEnd::Cancelled
                        : error                 ? TaskEnd::Failed
                                                : TaskEnd::Completed;
    Finish(end, std::move(error), control);
}

void TaskRun::Send(int id, int value) const {
    // The queue takes ownership; without a sink the run only writes its outcome.
    if (m_sink == nullptr) return;
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetInt(value);
    wxQueueEvent(m_sink, event);
}

void TaskRun::Finish(TaskEnd end, std::exception_ptr error, const TaskControl& control) {
    if (end == TaskEnd::Completed && !control.m_ownPositions &&
        (control.m_position < m_positions || control.m_pulsing)) {
        Send(ID_POSITION, m_positions);
    }
    m_end = end;
    m_error = std::move(error);
    // The queue's lock orders the outcome written above before the window's
    // handling of this notification.
    Send(ID_FINISHED, 0);
    // From here on the thread touches neither the sink nor the outcome.
    m_released.Set();
}
