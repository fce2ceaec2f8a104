#include "task_run.h"

#include <wx/event.h>

#include <chrono>
#include <limits>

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

}  // namespace

void TaskControl::Progress(std::uint64_t done, std::uint64_t total) {
    if (m_positions <= 0) return;
    const int position = PositionOf(done, total, m_positions);
    if (position <= m_position) return;
    m_position = position;
    m_run.Send(TaskRun::ID_POSITION, position);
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
