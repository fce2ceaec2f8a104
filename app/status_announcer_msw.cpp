#include "status_announcer.h"

#include <wx/string.h>
#include <wx/window.h>

// <windows.h> comes first: the accessibility headers build on it.
#include <windows.h>

#include <initguid.h>
#include <oleacc.h>

namespace {

// UI Automation's LiveSetting property and its "polite" value, as
// uiautomationclient.h has them for newer SDKs.
// {C12BCD8E-2A8E-4950-8AE7-3625111D58EB}
const GUID kLiveSettingProperty = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
const LONG kLivePolite = 1;

// Dynamic Annotation: properties that a control's accessible object reports
// in place of what the system would work out for it. They stay with the
// window handle until it is destroyed. Failures leave the control as the
// system presents it, which is no reason to stop the program.
template <typename Annotate>
void WithAnnotations(Annotate annotate) {
    IAccPropServices* services = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IAccPropServices, reinterpret_cast<void**>(&services)))) {
        annotate(services);
        services->Release();
    }
}

}  // namespace

// UI Automation's live region, which Narrator and NVDA speak: the status
// text is marked live once, and each announcement raises the live region's
// change event, on which the screen reader reads the text as it now stands,
// whether or not it changed.
struct StatusAnnouncer::Platform {
    HWND status = nullptr;
};

StatusAnnouncer::StatusAnnouncer(wxWindow* window) : m_platform(std::make_unique<Platform>()) {
    m_platform->status = window->GetHWND();
    WithAnnotations([this](IAccPropServices* services) {
        VARIANT polite;
        VariantInit(&polite);
        polite.vt = VT_I4;
        polite.lVal = kLivePolite;
        services->SetHwndProp(m_platform->status, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                              kLiveSettingProperty, polite);
    });
}

StatusAnnouncer::~StatusAnnouncer() = default;

void StatusAnnouncer::Announce(const wxString&) {
    // The live region speaks the control's own text, which the caller has
    // just set.
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, m_platform->status, OBJID_CLIENT, CHILDID_SELF);
}

void SetAccessibleName(wxWindow* control, const wxString& name) {
    WithAnnotations([&](IAccPropServices* services) {
        services->SetHwndPropStr(control->GetHWND(), static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                 PROPID_ACC_NAME, name.wc_str());
    });
}
