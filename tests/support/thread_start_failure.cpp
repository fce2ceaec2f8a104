#include "thread_start_failure.h"

#ifdef _WIN32

// The Windows executables link the C++ runtime and its thread library
// statically, so no later definition of pthread_create exists to forward to.
bool ScopedThreadStartFailure::Available() {
    return false;
}
const char* ScopedThreadStartFailure::WhyUnavailable() {
    return "no thread-start seam: pthread_create is linked statically into Windows executables, "
           "so it cannot be pre-empted";
}
ScopedThreadStartFailure::ScopedThreadStartFailure() = default;
ScopedThreadStartFailure::~ScopedThreadStartFailure() = default;

#else

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_failThreadStart{false};
}

bool ScopedThreadStartFailure::Available() {
    return true;
}
const char* ScopedThreadStartFailure::WhyUnavailable() {
    return "";
}

ScopedThreadStartFailure::ScopedThreadStartFailure() {
    g_failThreadStart = true;
}
ScopedThreadStartFailure::~ScopedThreadStartFailure() {
    g_failThreadStart = false;
}

// Defined in the test executable, this pre-empts the C library's (or a
// sanitizer's) pthread_create for every caller, std::thread included; the
// next definition in lookup order does the real work.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_failThreadStart) {
        return EAGAIN;
    }
    return next(thread, attr, start, arg);
}

#endif
