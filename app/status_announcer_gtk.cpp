#include "status_announcer.h"

#include <wx/string.h>
#include <wx/window.h>

#include <gtk/gtk.h>

namespace {

AtkObject* AccessibleOf(wxWindow* window) {
    return gtk_widget_get_accessible(window->GetHandle());
}

}  // namespace

// ATK, which GTK speaks to screen readers through and the toolkit does not
// wrap. Orca (43 and 48 alike) speaks a notification when one appears: an
// object of the notification role whose showing state turns on. So the
// announcer is such an object, a child of the status text's accessible that
// no widget draws, and each announcement names it and shows it anew.
struct StatusAnnouncer::Platform {
    AtkObject* notification = nullptr;  // owned: one reference
};

StatusAnnouncer::StatusAnnouncer(wxWindow* window) : m_platform(std::make_unique<Platform>()) {
    m_platform->notification = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
    atk_object_set_role(m_platform->notification, ATK_ROLE_NOTIFICATION);
    atk_object_set_parent(m_platform->notification, AccessibleOf(window));
}

StatusAnnouncer::~StatusAnnouncer() {
    g_object_unref(m_platform->notification);
}

void StatusAnnouncer::Announce(const wxString& text) {
    AtkObject* notification = m_platform->notification;
    atk_object_set_name(notification, text.utf8_str());
    // Off, then on: each announcement is an appearance of its own, also when
    // the text is the same as the last one.
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, FALSE);
    atk_object_notify_state_change(notification, ATK_STATE_SHOWING, TRUE);
}

void SetAccessibleName(wxWindow* control, const wxString& name) {
    atk_object_set_name(AccessibleOf(control), name.utf8_str());
}
