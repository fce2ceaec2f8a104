#pragma once

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// An event sink that sees every notification on the thread that queues it, in
// order, instead of passing it to an event loop. A hook may act at an exact
// point of a run, for example request an abort when tick 5 is queued.
class RecordingSink : public wxEvtHandler {
public:
    struct Note {
        int id;
        int value;
        bool operator==(const Note& o) const { return id == o.id && value == o.value; }
    };
    using Hook = std::function<void(const Note&)>;

    explicit RecordingSink(Hook hook = {}) : m_hook(std::move(hook)) {}

    void QueueEvent(wxEvent* event) override;

    std::vector<Note> Notes() const;
    // Waits until a note with this id has arrived; false on timeout.
    bool WaitFor(int id, std::chrono::milliseconds timeout);

private:
    Hook m_hook;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Note> m_notes;
};
