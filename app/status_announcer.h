#pragma once

#include <memory>

class wxString;
class wxWindow;

// Says a run's outcome to assistive technology when the window shows it.
//
// Why it is needed: the status text is a plain static label, and screen
// readers present a label's text only when the user moves to it, never when
// it changes; so without this a blind user is not told how a run ended (and
// two equal outcomes in a row change nothing at all). Each Announce() goes out
// once, through the platform's own accessibility interface, whatever the
// text was before.
class StatusAnnouncer {
public:
    // window: the control whose text is announced, which the announcement
    // belongs to. It must outlive the announcer.
    explicit StatusAnnouncer(wxWindow* window);
    ~StatusAnnouncer();
    StatusAnnouncer(const StatusAnnouncer&) = delete;
    StatusAnnouncer& operator=(const StatusAnnouncer&) = delete;

    void Announce(const wxString& text);

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

// Gives a control that shows no text of its own (the gauge) the name that
// assistive technology reads for it.
void SetAccessibleName(wxWindow* control, const wxString& name);
