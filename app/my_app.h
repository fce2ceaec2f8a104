/*
 * Start-up chooses the language before building the window, whose labels need it.
 */
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};
