#include "thread_start_failure.h"

#ifdef _WIN32

// Windows executables link the C++ runtime and its thread library statically,
// so nothing can pre-empt pthread_create. Underneath, though, it starts every
// thread through the C library's _beginthreadex, which it reaches through this
// executable's import table: while an instance lives, that slot points to a
// _beginthreadex that fails as the real one does when out of resources.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

void** ImportSlot(const char* dll, const char* function) {
    auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&slot->u1.Function);
            }
        }
    }
    return nullptr;
}

void** BeginThreadSlot() {
    static void** const slot = ImportSlot("msvcrt.dll", "_beginthreadex");
    if (slot == nullptr) {
        throw std::logic_error("this executable does not start threads through _beginthreadex");
    }
    return slot;
}

void* g_realBeginThread = nullptr;

std::uintptr_t __cdecl FailingBeginThread(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                          unsigned, unsigned*) {
    errno = EAGAIN;
    return 0;
}

void Store(void** slot, void* value) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ScopedThreadStartFailure::ScopedThreadStartFailure() {
    g_realBeginThread = *BeginThreadSlot();
    Store(BeginThreadSlot(), reinterpret_cast<void*>(&FailingBeginThread));
}
ScopedThreadStartFailure::~ScopedThreadStartFailure() {
    Store(BeginThreadSlot(), g_realBeginThread);
}

#else

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_failThreadStart{false};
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
