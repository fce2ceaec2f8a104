#include "thread_start_failure.h"

#ifdef _WIN32

// Nothing can pre-empt pthread_create on Windows: winpthreads is linked
// statically into our cross-built executables, and a DLL resolves its own
// imports. Every thread, though, starts through the C library's
// _beginthreadex, which each module reaches through its own import table:
// the executable itself when the C++ runtime is static (our MinGW-w64 cross-
// build, msvcrt.dll; MSVC, the UCRT), or libwinpthread-1.dll when it is a DLL
// (MSYS2). While an instance lives, every loaded module's slot points to a
// _beginthreadex that fails as the real one does when out of resources.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

void** ImportSlot(HMODULE module, const char* function) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (entry->OriginalFirstThunk == 0) continue;  // bound by ordinal only: no names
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

// Each loaded module's _beginthreadex slot, with what it held.
std::vector<std::pair<void**, void*>> BeginThreadSlots() {
    std::vector<std::pair<void**, void*>> slots;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list this process's modules");
    }
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(snapshot, &module); more;
         more = Module32NextW(snapshot, &module)) {
        if (void** slot = ImportSlot(module.hModule, "_beginthreadex")) {
            slots.emplace_back(slot, *slot);
        }
    }
    CloseHandle(snapshot);
    if (slots.empty()) {
        throw std::logic_error("no module of this process starts threads through _beginthreadex");
    }
    return slots;
}

std::vector<std::pair<void**, void*>> g_patched;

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
    g_patched = BeginThreadSlots();
    for (const auto& [slot, real] : g_patched) {
        Store(slot, reinterpret_cast<void*>(&FailingBeginThread));
    }
}
ScopedThreadStartFailure::~ScopedThreadStartFailure() {
    for (const auto& [slot, real] : g_patched) {
        Store(slot, real);
    }
    g_patched.clear();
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
