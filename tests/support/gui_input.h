#pragma once

#include <chrono>
#include <functional>

class wxButton;

// Pumps the GUI event loop until pred holds; false if it does not within timeout.
bool PumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A click as a person makes it: only an enabled button can be clicked.
bool Click(wxButton* button);
