// The end-to-end test's eyes on Windows: reports what mt-playground's main
// window shows, as Win32 itself sees it from another process, the way an
// accessibility tool would. Input to the window is real X input, sent by the
// driver; this program only looks.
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

const wchar_t kTitle[] = L"playground wxWidgets Multithread quorvane";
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

// The controls' window ids, as app/my_frame.h gives them: they are the same
// in every language, as their texts are not.
enum { kStartId = 5999, kAbortId = 6000, kGaugeId = 6001, kStatusId = 6002 };

BOOL CALLBACK Collect(HWND child, LPARAM param) {
    auto& controls = *reinterpret_cast<Controls*>(param);
    switch (GetDlgCtrlID(child)) {
        case kStartId:
            controls.start = child;
            break;
        case kAbortId:
            controls.abort = child;
            break;
        case kGaugeId:
            controls.gauge = child;
            break;
        case kStatusId:
            controls.status = child;
            break;
        default:
            break;
    }
    return TRUE;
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
    HWND frame = FindWindowW(nullptr, kTitle);
    if (frame == nullptr) return "{\"window\":null,\"announced\":" + Announced() + "}";
    Controls controls;
    EnumChildWindows(frame, Collect, reinterpret_cast<LPARAM>(&controls));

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

int main() {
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
