// The Windows program's window: its paints move only what differs from what the window shows,
// and a paint the system asks for moves everything. The window's pixels are read back with GDI,
// and marks drawn past the backend show which parts a paint did not touch.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::ColorOf;

constexpr uint32_t kBackground = 0x204060;
constexpr uint32_t kRed = 0xC00000;
constexpr uint32_t kBlue = 0x0000C0;
constexpr uint32_t kForeign = 0x00C000;  // drawn onto the window past the backend

struct Presenter {
    plat::WindowHandle window = nullptr;
    plat::SurfaceHandle windowDC = nullptr;
    plat::SurfaceHandle backDC[2] = {nullptr, nullptr};
    plat::BitmapHandle back[2] = {nullptr, nullptr};
    plat::Rect client{};
    std::atomic<int> front{0};
    std::atomic<int> paints{0};
    plat::ThreadHandle worker = nullptr;
    std::vector<std::string> failures;  // the worker's, read once it was joined
};

void Fill(plat::SurfaceHandle surface, const plat::Rect& rect, uint32_t rgb) {
    plat::BrushHandle brush = plat::CreateSolidBrush(ColorOf(rgb));
    plat::FillRect(surface, rect, brush);
    plat::DeleteBrush(brush);
}

// What the window shows at (x, y), read through a device context of the worker's own.
uint32_t Shown(HWND window, int32_t x, int32_t y) {
    HDC dc = GetDC(window);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return static_cast<uint32_t>(GetRValue(colour)) << 16 | static_cast<uint32_t>(GetGValue(colour)) << 8 |
           GetBValue(colour);
}

void DrawPastTheBackend(HWND window, const RECT& rect, uint32_t rgb) {
    HDC dc = GetDC(window);
    HBRUSH brush = ::CreateSolidBrush(RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
    ::FillRect(dc, &rect, brush);
    GdiFlush();
    DeleteObject(brush);
    ReleaseDC(window, dc);
}

bool WaitForPaints(const Presenter& presenter, int count) {
    for (int waited = 0; waited < 5000; ++waited) {
        if (presenter.paints.load() >= count) return true;
        Sleep(1);
    }
    return false;
}

// Until no paint has come for a while: the system's own paints after the first showing are over.
void WaitForQuiet(const Presenter& presenter) {
    int seen = -1;
    while (seen != presenter.paints.load()) {
        seen = presenter.paints.load();
        Sleep(300);
    }
}

void Expect(Presenter& p, const char* what, int32_t x, int32_t y, uint32_t expected) {
    const uint32_t shown = Shown(reinterpret_cast<HWND>(p.window), x, y);
    if (shown == expected) return;
    char line[160];
    snprintf(line, sizeof line, "%s: (%d,%d) shows %06X, expected %06X", what, x, y, shown, expected);
    p.failures.emplace_back(line);
}

// Draws into the back buffer `which`, shows it, and waits for its paint.
bool Show(Presenter& p, int which) {
    const int before = p.paints.load();
    p.front.store(which);
    plat::RequestRepaint(p.window, p.client);
    if (WaitForPaints(p, before + 1)) return true;
    p.failures.emplace_back("no paint came");
    return false;
}

void Scenario(void* argument) {
    Presenter& p = *static_cast<Presenter*>(argument);
    HWND window = reinterpret_cast<HWND>(p.window);
    const plat::Rect square{100, 100, 200, 200};
    const RECT foreign{400, 400, 410, 410};
    const int32_t right = p.client.right - 1;
    const int32_t bottom = p.client.bottom - 1;
    if (!WaitForPaints(p, 1)) {
        p.failures.emplace_back("the first paint never came");
    } else {
        WaitForQuiet(p);
        // What a buffer drew shows.
        Fill(p.backDC[1], square, kRed);
        if (Show(p, 1)) {
            Expect(p, "first buffer", 150, 150, kRed);
            Expect(p, "first buffer", 50, 50, kBackground);
            Expect(p, "first buffer", right, bottom, kBackground);
        }
        // A mark where neither buffer changes stays: the paints move only what differs.
        DrawPastTheBackend(window, foreign, kForeign);
        Fill(p.backDC[0], {120, 120, 140, 140}, kBlue);
        if (Show(p, 0)) {
            Expect(p, "other buffer", 150, 150, kBackground);
            Expect(p, "other buffer", 130, 130, kBlue);
            Expect(p, "other buffer", 405, 405, kForeign);
        }
        Fill(p.backDC[1], square, kBackground);
        if (Show(p, 1)) {
            Expect(p, "back to the first", 130, 130, kBackground);
            Expect(p, "back to the first", 150, 150, kBackground);
            Expect(p, "back to the first", 405, 405, kForeign);
        }
        // The same buffer again, unchanged, and then with a change outside the earlier ones.
        Fill(p.backDC[1], {right - 5, bottom - 5, right + 1, bottom + 1}, kBlue);
        if (Show(p, 1)) {
            Expect(p, "a corner", right, bottom, kBlue);
            Expect(p, "a corner", 405, 405, kForeign);
        }
        // The system asks for a paint (as when uncovered): everything goes.
        const int before = p.paints.load();
        InvalidateRect(window, nullptr, FALSE);
        if (WaitForPaints(p, before + 1)) {
            Expect(p, "the system's paint", 405, 405, kBackground);
            Expect(p, "the system's paint", right, bottom, kBlue);
        } else {
            p.failures.emplace_back("the system's paint never came");
        }
        // The other buffer still has to undo the corner, though it never drew there.
        if (Show(p, 0)) {
            Expect(p, "after the system's paint", right, bottom, kBackground);
            Expect(p, "after the system's paint", 130, 130, kBlue);
        }
    }
    plat::RequestClose(p.window);
}

void Created(void* user, plat::WindowHandle window) {
    Presenter& p = *static_cast<Presenter*>(user);
    p.window = window;
    plat::WindowClientRect(window, &p.client);
    p.windowDC = plat::AcquireWindowSurface(window);
    for (int i = 0; i < 2; ++i) {
        p.back[i] = plat::CreateCompatibleBitmap(p.windowDC, p.client.right, p.client.bottom);
        p.backDC[i] = plat::CreateCompatibleSurface(nullptr);
        plat::SelectBitmap(p.backDC[i], p.back[i]);
        Fill(p.backDC[i], p.client, kBackground);
    }
    p.worker = plat::StartThread(Scenario, &p);
}

void Paint(void* user) {
    Presenter& p = *static_cast<Presenter*>(user);
    plat::CopyRect(p.windowDC, 0, 0, p.client.right, p.client.bottom, p.backDC[p.front.load()], 0, 0);
    plat::MarkPainted(p.window);
    p.paints.fetch_add(1);
}

void Destroyed(void* user) {
    Presenter& p = *static_cast<Presenter*>(user);
    plat::ReleaseWindowSurface(p.window, p.windowDC);
}

TEST(Win32Window, PaintsMoveWhatDiffersAndTheSystemsPaintsMoveEverything) {
    Presenter p;
    plat::WindowEvents events;
    events.user = &p;
    events.created = Created;
    events.paint = Paint;
    events.destroyed = Destroyed;
    ASSERT_TRUE(plat::StartWindowSystem());
    plat::WindowHandle window = plat::CreateMainWindow("rtpresenter window test", &events);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(p.worker, nullptr);
    plat::RunEventLoop(window);
    plat::JoinThread(p.worker);
    plat::ReleaseMainWindow(window);
    for (int i = 0; i < 2; ++i) {
        plat::DeleteSurface(p.backDC[i]);
        plat::DeleteBitmap(p.back[i]);
    }
    plat::StopWindowSystem();
    EXPECT_EQ(p.failures, std::vector<std::string>{});
}

}  // namespace
