#include "my_app.h"

#include "my_frame.h"
#include "translations.h"

// In the Release build the macro's entry point switches the toolkit's
// assertions off and its log level to wxLOG_Info.
wxIMPLEMENT_APP(MyApp);

// The base class's OnInit is not called, so no command-line option is parsed:
// the program takes no arguments.
bool MyApp::OnInit() {
    UseUserLanguage();
    auto* frame = new MyFrame();
    frame->Show(true);
    return true;
}
