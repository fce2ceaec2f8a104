/*
 * Runs the event loop by hand between checks of a predicate, and delivers clicks synchronously.
 */
#include "gui_input.h"

#include "eventually.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return Eventually(pred, timeout, [] {
        // Waits at most 5 ms for an event, so pred is rechecked even when none comes.
        wxEventLoopBase::GetActive()->DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();  // also deletes windows that were Destroy()ed
    });
}

bool Click(wxButton* button) {
    if (!button->IsEnabled()) return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    return true;
}
