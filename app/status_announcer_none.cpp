#include "status_announcer.h"

// A platform whose accessibility interface this program does not speak: the
// status is shown, not announced.
struct StatusAnnouncer::Platform {};

StatusAnnouncer::StatusAnnouncer(wxWindow*) : m_platform(std::make_unique<Platform>()) {}

StatusAnnouncer::~StatusAnnouncer() = default;

void StatusAnnouncer::Announce(const wxString&) {}

void SetAccessibleName(wxWindow*, const wxString&) {}
