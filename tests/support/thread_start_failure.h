#pragma once

// While an instance lives, every thread creation in this process fails with
// EAGAIN, exactly as when the system is out of threads or address space.
class ScopedThreadStartFailure {
public:
    ScopedThreadStartFailure();
    ~ScopedThreadStartFailure();
    ScopedThreadStartFailure(const ScopedThreadStartFailure&) = delete;
    ScopedThreadStartFailure& operator=(const ScopedThreadStartFailure&) = delete;
};
