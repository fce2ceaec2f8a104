// The end-to-end tests' eyes on Windows: reports what a program's main
// window shows, as Win32 itself sees it from another process, the way an
// accessibility tool would. Input to the window is real X input, sent by the
// driver; this program only looks.
//
//   window_probe PROGRAM.exe
//
// The window is the program's by its process's executable, and its controls
// are known by their kind, in the order the program makes them: two buttons
// (the first starts a run, the second stops it), a gauge and a status text.
// Neither depends on the language the program speaks, as its texts do.
//
// Starting a process under Wine takes up to seconds, so the probe stays up:
// each line "state" on stdin is answered by one line of JSON on stdout; "quit"
// or the end of input ends it. It also listens, as a screen reader does, for
// the live-region changes that windows announce, and reports the text of each
// in "announced".
// <windows.h> comes first: the other Win32 headers build on it.
#include <windows.h>

#include <commctrl.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A window that does not answer within this is reported as busy: a frozen
// GUI thread is a finding, not a reason for the probe to hang.
const UINT kAnswerMs = 1000;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += "?";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::wstring Text(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::string Rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    std::ostringstream out;
    out << "[" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "]";
    return out.str();
}

struct Controls {
    HWND start = nullptr;
    HWND abort = nullptr;
    HWND gauge = nullptr;
    HWND status = nullptr;
};

bool IsClass(HWND window, const wchar_t* name) {
    wchar_t found[64] = {};
    GetClassNameW(window, found, static_cast<int>(std::size(found)));
    return lstrcmpiW(found, name) == 0;
}

BOOL CALLBACK Collect(HWND child, LPARAM param) {
    auto& controls = *reinterpret_cast<Controls*>(param);
    // Siblings come in their z-order, which is the order they were made in.
    if (IsClass(child, WC_BUTTONW)) {
        (controls.start == nullptr ? controls.start : controls.abort) = child;
    } else if (IsClass(child, PROGRESS_CLASSW) && controls.gauge == nullptr) {
        controls.gauge = child;
    } else if (IsClass(child, WC_STATICW) && controls.status == nullptr) {
        controls.status = child;
    }
    return TRUE;
}

// The executable that the probed window's process runs, by its file's name.
std::wstring g_program;

bool RunsProgram(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    bool same = false;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        const std::wstring image(path, size);
        same =
            lstrcmpiW(image.substr(image.find_last_of(L"\\/") + 1).c_str(), g_program.c_str()) == 0;
    }
    CloseHandle(process);
    return same;
}

struct Frame {
    HWND window = nullptr;
    Controls controls;
};

// The program's main window: its top-level window that holds buttons (the
// toolkit's hidden helper windows hold none).
BOOL CALLBACK FindFrame(HWND window, LPARAM param) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (!RunsProgram(processId)) return TRUE;
    Controls controls;
    EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
    if (controls.start == nullptr) return TRUE;
    *reinterpret_cast<Frame*>(param) = {window, controls};
    return FALSE;
}

bool Ask(HWND window, UINT message, WPARAM wParam, DWORD_PTR* answer) {
    return SendMessageTimeoutW(window, message, wParam, 0, SMTO_ABORTIFHUNG, kAnswerMs, answer) !=
           0;
}

std::string Button(HWND button) {
    if (button == nullptr) return "null";
    return "{\"text\":" + Quoted(Utf8(Text(button))) +
           ",\"enabled\":" + (IsWindowEnabled(button) ? "true" : "false") +
           ",\"rect\":" + Rect(button) + "}";
}

std::string Gauge(HWND gauge) {
    if (gauge == nullptr) return "null";
    DWORD_PTR low = 0, high = 0, pos = 0;
    if (!Ask(gauge, PBM_GETRANGE, TRUE, &low) || !Ask(gauge, PBM_GETRANGE, FALSE, &high) ||
        !Ask(gauge, PBM_GETPOS, 0, &pos)) {
        return "\"busy\"";
    }
    std::ostringstream out;
    out << "{\"min\":" << static_cast<int>(low) << ",\"max\":" << static_cast<int>(high)
        << ",\"pos\":" << static_cast<int>(pos) << ",\"rect\":" << Rect(gauge) << "}";
    return out.str();
}

// The texts of the live regions announced so far, in order. Written by the
// event hook and read by State(), both on the main thread, which delivers
// out-of-context events while it waits for messages.
std::vector<std::string> g_announced;

void CALLBACK OnLiveRegionChanged(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
    g_announced.push_back(Utf8(Text(window)));
}

std::string Announced() {
    std::string out = "[";
    for (const auto& text : g_announced) {
        if (out.size() > 1) out += ',';
        out += Quoted(text);
    }
    return out + "]";
}

std::string State() {
    Frame found;
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&found));
    const HWND frame = found.window;
    const Controls& controls = found.controls;
    if (frame == nullptr) return "{\"window\":null,\"announced\":" + Announced() + "}";

    // Focus and activation belong to the window's GUI thread, not to ours.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &gui);
    std::string focus = "\"none\"";
    if (gui.hwndFocus != nullptr) {
        focus = gui.hwndFocus == controls.start   ? "\"start\""
                : gui.hwndFocus == controls.abort ? "\"abort\""
                                                  : "\"other\"";
    }

    // Where the client area starts on the screen: the X window that Wine
    // maps for a frame decorated by the window manager.
    POINT origin{0, 0};
    ClientToScreen(frame, &origin);

    std::ostringstream out;
    out << "{\"window\":{\"rect\":" << Rect(frame) << ",\"client\":[" << origin.x << "," << origin.y
        << "]"
        << ",\"visible\":" << (IsWindowVisible(frame) ? "true" : "false")
        << ",\"active\":" << (gui.hwndActive == frame ? "true" : "false")
        << ",\"foreground\":" << (GetForegroundWindow() == frame ? "true" : "false")
        << ",\"mirrored\":"
        << ((GetWindowLongW(frame, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0 ? "true" : "false")
        << ",\"focus\":" << focus << ",\"start\":" << Button(controls.start)
        << ",\"abort\":" << Button(controls.abort) << ",\"gauge\":" << Gauge(controls.gauge)
        << ",\"status\":"
        << (controls.status ? Quoted(Utf8(Text(controls.status))) : std::string("null"))
        << "},\"announced\":" << Announced() << "}";
    return out.str();
}

const UINT WM_COMMAND_LINE = WM_APP;

// Reads the commands, so that the main thread can wait for messages (and
// with them the events of the hook) instead of for input. Each line goes to
// the main thread as a heap string that the main thread then owns.
DWORD WINAPI ReadCommands(void* param) {
    const auto mainThread = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(param));
    std::string command;
    while (std::getline(std::cin, command)) {
        if (!command.empty() && command.back() == '\r') command.pop_back();
        PostThreadMessageW(mainThread, WM_COMMAND_LINE, 0,
                           reinterpret_cast<LPARAM>(new std::string(command)));
    }
    PostThreadMessageW(mainThread, WM_COMMAND_LINE, 0,
                       reinterpret_cast<LPARAM>(new std::string("quit")));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: window_probe PROGRAM.exe\n";
        return 2;
    }
    const std::string program = argv[1];
    g_program.assign(program.begin(), program.end());
    // The message queue exists before the reader posts to it.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                        OnLiveRegionChanged, 0, 0, WINEVENT_OUTOFCONTEXT);
    HANDLE reader = CreateThread(
        nullptr, 0, ReadCommands,
        reinterpret_cast<void*>(static_cast<UINT_PTR>(GetCurrentThreadId())), 0, nullptr);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message != WM_COMMAND_LINE) {
            DispatchMessageW(&message);
            continue;
        }
        const std::unique_ptr<std::string> command(reinterpret_cast<std::string*>(message.lParam));
        if (*command == "quit") break;
        std::cout << (*command == "state" ? State() : "{\"error\":\"unknown command\"}")
                  << std::endl;
    }
    if (hook != nullptr) UnhookWinEvent(hook);
    // The reader may still wait for input that never comes: the process ends it.
    CloseHandle(reader);
    return 0;
}
