#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Checks pred until it holds, doing `between` after each miss; false if it
// still does not hold after timeout. The default just lets the other threads
// run: it orders nothing, the predicate does.
inline bool Eventually(
    const std::function<bool()>& pred, std::chrono::milliseconds timeout,
    const std::function<void()>& between = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        between();
    }
    return true;
}
