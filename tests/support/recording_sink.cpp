#include "recording_sink.h"

#include <memory>

void RecordingSink::QueueEvent(wxEvent* event) {
    std::unique_ptr<wxEvent> owned(event);  // queuing hands over ownership
    const auto& thread = static_cast<const wxThreadEvent&>(*event);
    // Anything but the bare notification form would be a protocol error; make
    // it visible as an impossible note instead of asserting on this thread.
    const bool bare = event->GetEventType() == wxEVT_THREAD && event->GetEventObject() == nullptr &&
                      thread.GetString().empty() && thread.GetExtraLong() == 0;
    const Note note{bare ? event->GetId() : -1, thread.GetInt()};
    if (m_hook) {
        m_hook(note);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(note);
    }
    m_arrived.notify_all();
}

std::vector<RecordingSink::Note> RecordingSink::Notes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notes;
}

bool RecordingSink::WaitFor(int id, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] {
        for (const Note& n : m_notes) {
            if (n.id == id) return true;
        }
        return false;
    });
}
