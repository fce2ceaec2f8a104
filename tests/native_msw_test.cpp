// The main window as Windows itself shows it: the native controls' own state,
// read with Win32 calls and window messages, and native clicks (BM_CLICK)
// instead of the toolkit's events.
#include "support/gui_fixture.h"

// <windows.h> comes first: the other Win32 headers build on it.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The handle still belongs to the window: it is valid only while the window lives and is not to be
// destroyed here.
HWND Native(wxWindow* window) {
    return static_cast<HWND>(window->GetHandle());
}

// Holds up to 255 characters and the terminator; longer text is cut. The zeroed buffer makes a
// failed call give an empty string.
std::wstring NativeText(wxWindow* window) {
    wchar_t buffer[256] = {};
    GetWindowTextW(Native(window), buffer, 256);
    return buffer;
}

std::wstring NativeClass(wxWindow* window) {
    wchar_t buffer[256] = {};
    GetClassNameW(Native(window), buffer, 256);
    return buffer;
}

// FALSE asks for the upper limit of the range, TRUE for the lower one.
int GaugeMax(wxGauge* gauge) {
    return static_cast<int>(SendMessageW(Native(gauge), PBM_GETRANGE, FALSE, 0));
}

int GaugePos(wxGauge* gauge) {
    return static_cast<int>(SendMessageW(Native(gauge), PBM_GETPOS, 0, 0));
}

// What a person sees of an icon: drawn at size x size over white.
std::vector<COLORREF> Pixels(HICON icon, int size) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and
    // one made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size, size};
    // Gives transparent parts of the icon a defined colour; otherwise they would show whatever the
    // new bitmap held and two drawings could not be compared.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < size; ++y) {
        // Row by row from the top, so equal positions in two results of the same size are the same
        // pixel; size 32 gives 1024 entries.
        for (int x = 0; x < size; ++x) pixels.push_back(GetPixel(dc, x, y));
    }
    // The bitmap must be out of the context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

}  // namespace

TEST_F(FrameTest, NativeControlsOpenWithTheirLabelsRangeAndStatus) {
    EXPECT_EQ(NativeClass(m_probe.Start()), L"Button");
    EXPECT_EQ(NativeClass(m_probe.Abort()), L"Button");
    EXPECT_EQ(NativeClass(m_probe.Gauge()), PROGRESS_CLASSW);
    EXPECT_EQ(NativeClass(m_probe.Status()), L"Static");

    EXPECT_EQ(NativeText(m_frame), L"playground wxWidgets Multithread quorvane");
    EXPECT_EQ(NativeText(m_probe.Start()), L"Start Background Worker");
    EXPECT_EQ(NativeText(m_probe.Abort()), L"Abort Background Worker");
    EXPECT_EQ(NativeText(m_probe.Status()), L"------------------------------");
    EXPECT_TRUE(IsWindowEnabled(Native(m_probe.Start())));
    EXPECT_TRUE(IsWindowEnabled(Native(m_probe.Abort())));
    EXPECT_EQ(GaugeMax(m_probe.Gauge()), 100);
    EXPECT_EQ(SendMessageW(Native(m_probe.Gauge()), PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(GaugePos(m_probe.Gauge()), 0);
    EXPECT_FALSE(GetWindowLongW(Native(m_probe.Gauge()), GWL_STYLE) & PBS_VERTICAL);
}

TEST_F(FrameTest, NativeWindowIconIsTheExecutablesIcoprojectIcon) {
    const HWND frame = Native(m_frame);
    // WM_GETICON lends the window's own icon, so neither this handle nor the small one is
    // destroyed by the test.
    const auto big = reinterpret_cast<HICON>(SendMessageW(frame, WM_GETICON, ICON_BIG, 0));
    const auto small = reinterpret_cast<HICON>(SendMessageW(frame, WM_GETICON, ICON_SMALL, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);

    // A null module name means the running executable. Without LR_SHARED the loaded icon belongs
    // to the test, which destroys it at the end.
    const auto reference = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"ICOPROJECT", IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(reference, nullptr) << "this executable carries ICOPROJECT";
    const auto expected = Pixels(reference, 32);
    // If all 32 * 32 = 1024 pixels were white, the comparison below could pass on two blank
    // images.
    EXPECT_NE(std::count(expected.begin(), expected.end(), RGB(255, 255, 255)), 32 * 32)
        << "the reference drew nothing";
    EXPECT_TRUE(Pixels(big, 32) == expected);
    DestroyIcon(reference);
}

TEST_F(FrameTest, NativeControlsFollowAnAbortedAndACompleteRun) {
    const HWND start = Native(m_probe.Start());
    const HWND abort = Native(m_probe.Abort());

    // SendMessageW returns only after the click has been handled, so the button's state can be
    // checked at once without pumping.
    SendMessageW(start, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(start)) << "disabled by the click itself";
    ASSERT_TRUE(PumpUntil([&] { return GaugePos(m_probe.Gauge()) >= 3; }));
    EXPECT_EQ(GaugeMax(m_probe.Gauge()), 50);
    SendMessageW(abort, BM_CLICK, 0, 0);
    // The start button being enabled again serves as the sign that the run is over, seen without
    // the toolkit's state.
    ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(start) != FALSE; }));
    EXPECT_EQ(NativeText(m_probe.Status()), L"Aborted by user");
    const int left = GaugePos(m_probe.Gauge());
    EXPECT_LT(left, 50);
    // The native bar must stand where the last logged tick put it, with no jump to the end.
    EXPECT_EQ(m_log->Values(ID_WORKER_PROGRESS).back(), left);
    EXPECT_EQ(GetFocus(), start);

    SendMessageW(start, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(start));
    EXPECT_EQ(GaugePos(m_probe.Gauge()), left) << "kept until the new run's first tick";
    // The button was just seen disabled, so this wait cannot be met by the state left from the
    // first run.
    ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(start) != FALSE; }));
    EXPECT_EQ(NativeText(m_probe.Status()), L"Background Worker finished");
    EXPECT_EQ(GaugeMax(m_probe.Gauge()), 50);
    EXPECT_EQ(GaugePos(m_probe.Gauge()), 50);
    EXPECT_EQ(GetFocus(), start);
}
