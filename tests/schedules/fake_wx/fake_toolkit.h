#pragma once

// A toolkit of our own for the schedule checker: just what the background
// task and the demo's window use of the real one, with the same rules where
// the threads meet. Events queued from any thread go into one queue, guarded
// by a mutex, that the GUI thread empties one event at a time; a top-level
// window that is destroyed goes at idle time; a close can be vetoed or not;
// a modal dialog runs a nested event loop. The mutex and the condition are
// the checker's, so every queueing is a step whose order it chooses.
//
// What the checker must see as a fault, the toolkit asserts as it happens:
// an event queued into or handled by a destroyed handler, a window destroyed
// twice, or by anyone but its owner.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef FAKE_ASSERT
#include <cassert>
#define FAKE_ASSERT(x) assert(x)
#endif

using wxEventType = int;
constexpr int wxID_ANY = -1;
constexpr int wxID_OK = 5100;
constexpr int wxID_CANCEL = 5101;

inline int wxNewEventType() {
    // Called during static initialisation only, as the real one is.
    static int next = 10000;
    return next++;
}

template <typename Event>
struct wxEventTypeTag {
    int type;
    operator int() const { return type; }
};

class wxEvent {
public:
    wxEvent(int type, int id) : m_type(type), m_id(id) {}
    virtual ~wxEvent() = default;
    virtual wxEvent* Clone() const = 0;
    int GetEventType() const { return m_type; }
    int GetId() const { return m_id; }
    void Skip(bool skip = true) { m_skipped = skip; }
    bool GetSkipped() const { return m_skipped; }

private:
    int m_type;
    int m_id;
    bool m_skipped = false;
};

class wxThreadEvent : public wxEvent {
public:
    wxThreadEvent(int type, int id) : wxEvent(type, id) {}
    wxEvent* Clone() const override { return new wxThreadEvent(*this); }
    void SetInt(int value) { m_int = value; }
    int GetInt() const { return m_int; }

private:
    int m_int = 0;
};

class wxCommandEvent : public wxEvent {
public:
    wxCommandEvent(int type, int id) : wxEvent(type, id) {}
    wxEvent* Clone() const override { return new wxCommandEvent(*this); }
};

class wxCloseEvent : public wxEvent {
public:
    wxCloseEvent(int type, int id) : wxEvent(type, id) {}
    wxEvent* Clone() const override { return new wxCloseEvent(*this); }
    void SetCanVeto(bool canVeto) { m_canVeto = canVeto; }
    bool CanVeto() const { return m_canVeto; }
    void Veto(bool veto = true) {
        FAKE_ASSERT(m_canVeto || !veto);
        m_veto = veto;
    }
    bool GetVeto() const { return m_veto; }

private:
    bool m_canVeto = true;
    bool m_veto = false;
};

class wxTimerEvent : public wxEvent {
public:
    wxTimerEvent(int type, int id) : wxEvent(type, id) {}
    wxEvent* Clone() const override { return new wxTimerEvent(*this); }
};

inline const wxEventTypeTag<wxThreadEvent> wxEVT_THREAD{1};
inline const wxEventTypeTag<wxCloseEvent> wxEVT_CLOSE_WINDOW{2};
inline const wxEventTypeTag<wxCommandEvent> wxEVT_BUTTON{3};
inline const wxEventTypeTag<wxTimerEvent> wxEVT_TIMER{4};

class wxEvtHandler;
class wxWindow;

namespace fake {

// The GUI thread's queue of events, the one thing both threads touch.
struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::pair<wxEvtHandler*, wxEvent*>> events;
};

// What one run of the checker has: made by the test before its threads start
// and destroyed after they have all ended.
struct Toolkit {
    Queue queue;
    std::set<const wxEvtHandler*> alive;
    // Top-level windows that Destroy() has given to idle time.
    std::vector<wxWindow*> pendingDelete;
    wxWindow* focus = nullptr;
    // Whether the code now running is the window's owner, or the window's
    // own default handling: only they may destroy a window.
    int ownerActing = 0;
    // Called on each event queued, on the queueing thread, under the lock.
    std::function<void(const wxEvent&)> onQueued;
    // Called as a window's Destroy() is, and as a label is set.
    std::function<void(const wxWindow&)> onDestroy;
    std::function<void(const std::string&)> onLabel;
    // Runs the GUI thread's loop until done() holds (a modal dialog's).
    std::function<void(const std::function<bool()>& done)> runLoop;
};

inline Toolkit*& Current() {
    static Toolkit* current = nullptr;
    return current;
}

// The owner's own acts: its handlers and its default close handling.
class OwnerActs {
public:
    OwnerActs() { ++Current()->ownerActing; }
    ~OwnerActs() { --Current()->ownerActing; }
    OwnerActs(const OwnerActs&) = delete;
    OwnerActs& operator=(const OwnerActs&) = delete;
};

}  // namespace fake

class wxEvtHandler {
public:
    wxEvtHandler() { fake::Current()->alive.insert(this); }
    virtual ~wxEvtHandler() {
        auto& toolkit = *fake::Current();
        std::vector<wxEvent*> dropped;
        {
            // The real toolkit deletes a handler's pending events with it.
            const std::lock_guard<std::mutex> lock(toolkit.queue.lock);
            toolkit.alive.erase(this);
            auto& events = toolkit.queue.events;
            for (auto it = events.begin(); it != events.end();) {
                if (it->first == this) {
                    dropped.push_back(it->second);
                    it = events.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (wxEvent* event : dropped) delete event;
    }
    wxEvtHandler(const wxEvtHandler&) = delete;
    wxEvtHandler& operator=(const wxEvtHandler&) = delete;

    template <typename Event, typename Functor>
    void Bind(const wxEventTypeTag<Event>& type, Functor functor, int id = wxID_ANY) {
        m_bound.push_back({type.type, id, [functor](wxEvent& event) mutable {
                               functor(static_cast<Event&>(event));
                           }});
    }

    template <typename Event, typename Class, typename Argument, typename Handler>
    void Bind(const wxEventTypeTag<Event>& type, void (Class::*method)(Argument&), Handler* handler,
              int id = wxID_ANY) {
        Bind(
            type, [method, handler](Event& event) { (handler->*method)(event); }, id);
    }

    // This handler's bound handlers, its default handling, then the next
    // handler in the chain; true if one handled it without skipping it.
    bool ProcessEvent(wxEvent& event) {
        FAKE_ASSERT(fake::Current()->alive.count(this) == 1);
        for (auto& bound : m_bound) {
            if (bound.type != event.GetEventType()) continue;
            if (bound.id != wxID_ANY && bound.id != event.GetId()) continue;
            event.Skip(false);
            bound.handler(event);
            if (!event.GetSkipped()) return true;
        }
        if (TryDefault(event)) return true;
        return m_next != nullptr && m_next->ProcessEvent(event);
    }

    virtual void QueueEvent(wxEvent* event) {
        auto& toolkit = *fake::Current();
        {
            const std::lock_guard<std::mutex> lock(toolkit.queue.lock);
            FAKE_ASSERT(toolkit.alive.count(this) == 1);
            if (toolkit.onQueued) toolkit.onQueued(*event);
            toolkit.queue.events.emplace_back(this, event);
        }
        toolkit.queue.arrived.notify_one();
    }

    void SetNextHandler(wxEvtHandler* next) { m_next = next; }
    wxEvtHandler* GetNextHandler() const { return m_next; }

protected:
    virtual bool TryDefault(wxEvent&) { return false; }

private:
    struct Bound {
        int type;
        int id;
        std::function<void(wxEvent&)> handler;
    };
    std::vector<Bound> m_bound;
    wxEvtHandler* m_next = nullptr;
};

inline void wxQueueEvent(wxEvtHandler* sink, wxEvent* event) {
    sink->QueueEvent(event);
}

namespace fake {

// Takes the next queued event and handles it; false if none was queued.
inline bool DispatchOne() {
    auto& toolkit = *Current();
    std::pair<wxEvtHandler*, wxEvent*> next;
    {
        const std::lock_guard<std::mutex> lock(toolkit.queue.lock);
        if (toolkit.queue.events.empty()) return false;
        next = toolkit.queue.events.front();
        toolkit.queue.events.pop_front();
    }
    next.first->ProcessEvent(*next.second);
    delete next.second;
    return true;
}

inline bool HasPendingEvents() {
    auto& toolkit = *Current();
    const std::lock_guard<std::mutex> lock(toolkit.queue.lock);
    return !toolkit.queue.events.empty();
}

// Whether a handler, or a window, is still there.
inline bool Alive(const wxEvtHandler* handler) {
    return Current()->alive.count(handler) == 1;
}

// Blocks until an event is queued, as an idle event loop sleeps.
inline void WaitForEvent() {
    auto& toolkit = *Current();
    std::unique_lock<std::mutex> lock(toolkit.queue.lock);
    toolkit.queue.arrived.wait(lock, [&] { return !toolkit.queue.events.empty(); });
}

}  // namespace fake

// ---- texts: English only, each a plain string ----

struct wxMBConv {};
inline const wxMBConv wxConvLibc{};

class wxString {
public:
    wxString() = default;
    wxString(const char* text) : m_text(text) {}
    wxString(const char* text, const wxMBConv&) : m_text(text) {}
    wxString(const char* text, const wxMBConv&, std::size_t length) : m_text(text, length) {}
    bool empty() const { return m_text.empty(); }
    const std::string& utf8_string() const { return m_text; }

    // The one form the program formats with: a single %s.
    static wxString Format(const wxString& format, const wxString& argument) {
        wxString result = format;
        const auto at = result.m_text.find("%s");
        if (at != std::string::npos) result.m_text.replace(at, 2, argument.m_text);
        return result;
    }

private:
    std::string m_text;
};

inline wxString wxGetTranslation(const wxString& text) {
    return text;
}
#define _(text) wxGetTranslation(text)
#define wxTRANSLATE(text) text

enum wxLayoutDirection { wxLayout_Default, wxLayout_LeftToRight, wxLayout_RightToLeft };
constexpr int wxVERTICAL = 8;
constexpr int wxALIGN_CENTER = 0x900;

class wxSizer {
public:
    virtual ~wxSizer() = default;
    void Add(wxWindow*, int, int, int) {}
};

class wxBoxSizer : public wxSizer {
public:
    explicit wxBoxSizer(int) {}
};

class wxWindow : public wxEvtHandler {
public:
    explicit wxWindow(wxWindow* parent = nullptr, int id = wxID_ANY) : m_parent(parent), m_id(id) {
        if (parent != nullptr) parent->m_children.push_back(this);
    }
    // As the real toolkit's: after the derived window's members, its
    // children go.
    ~wxWindow() override {
        FAKE_ASSERT(fake::Current()->ownerActing > 0);
        while (!m_children.empty()) delete m_children.back();
        // The real toolkit asserts this too: a pushed handler is removed
        // first, by its owner, which may be one of the children.
        FAKE_ASSERT(m_handler == this);
        if (m_parent != nullptr) {
            auto& siblings = m_parent->m_children;
            siblings.erase(std::find(siblings.begin(), siblings.end(), this));
        }
        if (fake::Current()->focus == this) fake::Current()->focus = nullptr;
    }

    int GetId() const { return m_id; }
    wxWindow* GetParent() const { return m_parent; }
    // The first window with this id among this one's descendants.
    wxWindow* FindWindow(int id) const {
        for (wxWindow* child : m_children) {
            if (child->m_id == id) return child;
            if (wxWindow* found = child->FindWindow(id)) return found;
        }
        return nullptr;
    }
    void SetLayoutDirection(wxLayoutDirection) {}
    void SetSizer(wxSizer* sizer) { m_sizer.reset(sizer); }
    void Layout() { AssertAlive(); }
    virtual bool IsTopLevel() const { return false; }

    bool Enable(bool enable = true) {
        AssertAlive();
        m_enabled = enable;
        if (!enable && fake::Current()->focus == this) fake::Current()->focus = nullptr;
        return true;
    }
    bool Disable() { return Enable(false); }
    bool IsEnabled() const { return m_enabled; }
    void SetFocus() {
        AssertAlive();
        if (m_enabled) fake::Current()->focus = this;
    }
    static wxWindow* FindFocus() { return fake::Current()->focus; }

    virtual bool Show(bool show = true) {
        m_shown = show;
        return true;
    }
    bool Hide() { return Show(false); }
    bool IsShown() const { return m_shown; }

    bool Close(bool force = false) {
        wxCloseEvent event(wxEVT_CLOSE_WINDOW, m_id);
        event.SetCanVeto(!force);
        GetEventHandler()->ProcessEvent(event);
        return !event.GetVeto();
    }

    // A top-level window goes at idle time, as in the real toolkit, and a
    // child window at once; each once.
    bool Destroy() {
        auto& toolkit = *fake::Current();
        FAKE_ASSERT(toolkit.ownerActing > 0);
        FAKE_ASSERT(!m_beingDeleted);
        if (toolkit.onDestroy) toolkit.onDestroy(*this);
        m_beingDeleted = true;
        if (!IsTopLevel()) {
            delete this;
            return true;
        }
        Hide();
        toolkit.pendingDelete.push_back(this);
        return true;
    }
    bool IsBeingDeleted() const { return m_beingDeleted; }

    wxEvtHandler* GetEventHandler() const { return m_handler; }
    void PushEventHandler(wxEvtHandler* handler) {
        handler->SetNextHandler(m_handler);
        m_handler = handler;
    }
    bool RemoveEventHandler(wxEvtHandler* handler) {
        if (m_handler == handler) {
            m_handler = handler->GetNextHandler();
            handler->SetNextHandler(nullptr);
            return true;
        }
        for (wxEvtHandler* link = m_handler; link != this; link = link->GetNextHandler()) {
            if (link->GetNextHandler() == handler) {
                link->SetNextHandler(handler->GetNextHandler());
                handler->SetNextHandler(nullptr);
                return true;
            }
        }
        return false;
    }

protected:
    // A window that the code touches after it has gone: its memory is still
    // there under the checker, which keeps freed blocks for reuse.
    void AssertAlive() const { FAKE_ASSERT(fake::Alive(this)); }

private:
    wxWindow* const m_parent;
    std::vector<wxWindow*> m_children;
    std::unique_ptr<wxSizer> m_sizer;
    const int m_id;
    wxEvtHandler* m_handler = this;
    bool m_enabled = true;
    bool m_shown = true;
    bool m_beingDeleted = false;
};

namespace fake {

// Deletes the windows that Destroy() gave to idle time; false if none.
inline bool ProcessIdle() {
    auto& toolkit = *Current();
    if (toolkit.pendingDelete.empty()) return false;
    const std::vector<wxWindow*> windows = std::exchange(toolkit.pendingDelete, {});
    const OwnerActs deleting;
    for (wxWindow* window : windows) delete window;
    return true;
}

}  // namespace fake

class wxTopLevelWindow : public wxWindow {
public:
    using wxWindow::wxWindow;
    bool IsTopLevel() const override { return true; }

protected:
    // The toolkit's default close handling: the window goes.
    bool TryDefault(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_CLOSE_WINDOW) return false;
        const fake::OwnerActs closing;
        Destroy();
        return true;
    }
};

class wxIcon;
class wxIconBundle;

class wxFrame : public wxTopLevelWindow {
public:
    using wxTopLevelWindow::wxTopLevelWindow;
    wxFrame(wxWindow* parent, int id, const wxString&) : wxTopLevelWindow(parent, id) {}
    void SetIcon(const wxIcon&) {}
    void SetIcons(const wxIconBundle&) {}
};

inline wxWindow* wxGetTopLevelParent(wxWindow* window) {
    while (window != nullptr && !window->IsTopLevel()) window = window->GetParent();
    return window;
}

class wxDialog : public wxTopLevelWindow {
public:
    explicit wxDialog(wxWindow* parent = nullptr, int id = wxID_ANY)
        : wxTopLevelWindow(parent, id) {
        wxWindow::Show(false);
    }

    int GetEscapeId() const { return wxID_ANY; }
    int GetAffirmativeId() const { return wxID_OK; }

    int ShowModal() {
        m_modal = true;
        wxWindow::Show(true);
        fake::Current()->runLoop([this] { return !m_modal; });
        return m_returnCode;
    }
    void EndModal(int code) {
        FAKE_ASSERT(m_modal);
        m_returnCode = code;
        m_modal = false;
        wxWindow::Show(false);
    }
    bool IsModal() const { return m_modal; }
    // Hiding a modal dialog ends its ShowModal, as under GTK.
    bool Show(bool show = true) override {
        if (!show && m_modal) {
            EndModal(wxID_CANCEL);
            return true;
        }
        return wxWindow::Show(show);
    }

protected:
    // A dialog's default handling: a close clicks Cancel, and an ending
    // click ends ShowModal with its id.
    bool TryDefault(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_CLOSE_WINDOW) {
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            GetEventHandler()->ProcessEvent(cancel);
            return true;
        }
        if (event.GetEventType() == wxEVT_BUTTON &&
            (event.GetId() == wxID_OK || event.GetId() == wxID_CANCEL)) {
            if (m_modal) EndModal(event.GetId());
            return true;
        }
        return false;
    }

private:
    bool m_modal = false;
    int m_returnCode = 0;
};

class wxGauge : public wxWindow {
public:
    wxGauge(wxWindow* parent, int range) : wxWindow(parent), m_range(range) {}
    wxGauge(wxWindow* parent, int id, int range) : wxWindow(parent, id), m_range(range) {}
    int GetRange() const { return m_range; }
    void SetRange(int range) { m_range = range; }
    void SetValue(int value) {
        AssertAlive();
        FAKE_ASSERT(value >= 0 && value <= m_range);
    }
    void Pulse() { AssertAlive(); }

private:
    int m_range;
};

// Never fires: the pulse is the GUI thread's own, and no order of threads
// hangs on it.
class wxTimer {
public:
    explicit wxTimer(wxEvtHandler* owner) : m_owner(owner) {}
    bool Start(int milliseconds) {
        m_running = milliseconds > 0 && m_owner != nullptr;
        return true;
    }
    void Stop() { m_running = false; }
    bool IsRunning() const { return m_running; }

private:
    wxEvtHandler* m_owner;
    bool m_running = false;
};

// ---- the rest of the demo's window ----

class wxPanel : public wxWindow {
public:
    explicit wxPanel(wxWindow* parent) : wxWindow(parent) {}
};

class wxButton : public wxWindow {
public:
    wxButton(wxWindow* parent, int id, const wxString&) : wxWindow(parent, id) {}
};

class wxStaticText : public wxWindow {
public:
    wxStaticText(wxWindow* parent, int id, const wxString&) : wxWindow(parent, id) {}
    void SetLabelText(const wxString& label) {
        AssertAlive();
        if (fake::Current()->onLabel) fake::Current()->onLabel(label.utf8_string());
    }
};

// Images that the fake window never shows.
enum wxBitmapType { wxBITMAP_TYPE_PNG = 15 };

class wxBitmap {
public:
    static wxBitmap NewFromPNGData(const void*, std::size_t) { return {}; }
};

class wxIcon {
public:
    void CopyFromBitmap(const wxBitmap&) {}
};

class wxIconBundle {
public:
    void AddIcon(const wxIcon&) {}
};

class wxImageHandler {
public:
    virtual ~wxImageHandler() = default;
};

class wxPNGHandler : public wxImageHandler {};

class wxImage {
public:
    // Every handler is there already: none is added, so none leaks.
    static wxImageHandler* FindHandler(wxBitmapType) {
        static wxPNGHandler handler;
        return &handler;
    }
    static void AddHandler(wxImageHandler* handler) { delete handler; }
};
