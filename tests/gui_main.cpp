// Runs the GUI tests inside a real toolkit application with an active event loop.
#include "support/wake_up_hook.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <functional>
#include <memory>
#include <mutex>

namespace {

std::mutex g_hookMutex;
std::function<void()> g_wakeUpHook;

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
    // Called by every queuing of an event, on the thread that queues it.
    void WakeUpIdle() override {
        wxApp::WakeUpIdle();
        RunWakeUpHook();
    }
};

// A failed toolkit assertion is a test failure, not a dialog.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}

}  // namespace

void SetWakeUpHook(std::function<void()> hook) {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    g_wakeUpHook = std::move(hook);
}

void RunWakeUpHook() {
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_wakeUpHook;
    }
    if (hook) hook();
}

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) return 2;
    wxSetAssertHandler(FailOnAssert);
    // The toolkit's log messages go to the test's output: its default target
    // would show an error in a modal dialog, which nobody closes here.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxTheApp->CallOnInit();
    wxTheApp->SetExitOnFrameDelete(false);
    int rc = 0;
    {
        auto loop = std::make_unique<wxGUIEventLoop>();
        wxEventLoopActivator active(loop.get());
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
