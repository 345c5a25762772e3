// The Linux program's window on a real X server (a private Xvfb): what the screen shows after every
// paint, and how soon a key that arrives during a paint is handled.
// GoogleTest and the program's headers before Xlib, whose macros (None, Bool, Status) would break them.
#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_backend.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "support/test_support.h"
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;

// A private Xvfb for the whole test program, so no other window can cover ours.
class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipeFds[0]);
            // Its chatter about display numbers already taken is of no interest.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            const std::string fd = std::to_string(pipeFds[1]);
            const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        if (number.empty()) return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        // The renderer-backed surface is not what the program uses.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ready_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    }
    void TearDown() override {
        if (ready_) SDL_Quit();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    static bool Ready() { return ready_; }

private:
    pid_t pid_ = -1;
    static inline bool ready_ = false;
};

const auto* const g_display = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

double NowMsPrecise() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The program's window, shown and focused as the program does (at once, or when Show is called),
// and a connection of the test's own.
struct TestWindow {
    explicit TestWindow(bool shown = true) {
        SDL_Window* native = SDL_CreateWindow("test", 0, 0, kScreenWidth, kScreenHeight,
                                              SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
        handle = plat::sdl::AdoptWindow(native, &events);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (handle == nullptr || SDL_GetWindowWMInfo(native, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
            return;
        xwindow = info.info.x11.window;
        display = XOpenDisplay(nullptr);
        if (shown) Show();
    }
    void Show() {
        SDL_Window* native = plat::sdl::NativeWindow(handle);
        SDL_ShowWindow(native);
        SDL_RaiseWindow(native);
        SDL_SetWindowInputFocus(native);
        if (display != nullptr) XSync(display, False);
    }
    ~TestWindow() {
        if (display != nullptr) XCloseDisplay(display);
        plat::sdl::ReleaseWindow(handle);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    bool Ok() const { return handle != nullptr && display != nullptr && xwindow != 0; }

    plat::WindowEvents events;  // what the event loop reports to; the test fills it in

    // What the X server shows in the window, as 0xRRGGBB rows.
    std::vector<uint32_t> Screen() const {
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(display, xwindow, 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap);
        if (image == nullptr) return pixels;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return pixels;
    }

    plat::WindowHandle handle = nullptr;
    ::Window xwindow = 0;
    Display* display = nullptr;
};

std::vector<uint32_t> SurfacePixels(plat::SurfaceHandle surface) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            plat::Color color{};
            plat::ReadPixel(surface, x, y, &color);
            pixels.push_back(testing_support::RgbOf(color));
        }
    }
    return pixels;
}

// Where two pictures differ, for the failure message: the count and the bounding box.
std::string Difference(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& expected) {
    if (shown.size() != expected.size()) return "sizes differ";
    int count = 0, left = kScreenWidth, top = kScreenHeight, right = -1, bottom = -1;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == expected[i]) continue;
        const int x = static_cast<int>(i) % kScreenWidth;
        const int y = static_cast<int>(i) / kScreenWidth;
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    if (count == 0) return "";
    char text[160];
    std::snprintf(text, sizeof text, "%d pixels differ, within x %d..%d, y %d..%d", count, left, right, top, bottom);
    return text;
}

// A 24-bit BMP whose every pixel differs from its neighbours, so that any pixel copied from the
// wrong place or not copied at all shows. `seed` makes each image's pattern its own.
std::string PatternBmp(int width, int height, uint32_t seed) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
    std::string bmp(54 + imageBytes, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + imageBytes);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, imageBytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u) ^ seed;
            const size_t at = 54 + static_cast<size_t>((height - 1 - y) * rowBytes + x * 3);
            bmp[at] = static_cast<char>(v);
            bmp[at + 1] = static_cast<char>(v >> 8);
            bmp[at + 2] = static_cast<char>(v >> 16 | 0x10);
        }
    }
    return bmp;
}

// ---- After every paint the window shows the front buffer everywhere ------------------------

// The run's state as the paint handler sees it; the loop's handlers take no context.
struct WatchedRun {
    TestWindow* window = nullptr;
    App* app = nullptr;
    int paints = 0;
    int compared = 0;
    int skipped = 0;  // the worker flipped again before the comparison could be made
    std::vector<std::string> mismatches;
    bool titleAnswered = false;
    bool coverShown = false;
    int paintsAfterCover = 0;
    std::string coverDamage;  // what the cover left on the screen before the window repainted
};
WatchedRun* g_watched = nullptr;

// Covers part of the window with another one and takes it away again: the X server then asks the
// window to repaint what was under it.
std::string CoverAndUncover(TestWindow& window, const std::vector<uint32_t>& front) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF00FF;
    const ::Window cover = XCreateWindow(window.display, DefaultRootWindow(window.display), 20, 10, 200, 150, 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(window.display, cover);
    XSync(window.display, False);
    XDestroyWindow(window.display, cover);
    XSync(window.display, False);
    return Difference(window.Screen(), front);
}

void PaintAndCompare() {
    WatchedRun& run = *g_watched;
    Presenter& presenter = *run.app->presenter;
    // The buffer in front before the paint. The title and the end screen are flipped without arming
    // a paint: the worker may put the title in front between the paint's copy and the comparison
    // (the window is shown before the run starts, so its first paint can come before the title).
    if (!TakePaintGate(presenter)) return;
    const int32_t frontBefore = presenter.frontIndex;
    const std::vector<uint32_t> frontPixelsBefore = SurfacePixels(presenter.backDC[frontBefore]);
    ReleasePaintGate(presenter);
    AppPaint(*run.app);
    ++run.paints;
    if (run.coverShown) ++run.paintsAfterCover;
    // Under the gate the worker cannot flip; a flip it made since the paint began shows as another
    // buffer in front, as an armed paint, or, after two flips (the start-up screen, then the title,
    // neither arming a paint), as other pixels in the same buffer.
    if (!TakePaintGate(presenter)) return;
    const bool flippedSince = presenter.frontIndex != frontBefore || presenter.paintDone.load() == kPending ||
                              SurfacePixels(presenter.backDC[presenter.frontIndex]) != frontPixelsBefore;
    std::vector<uint32_t> front;
    if (!flippedSince) {
        front = SurfacePixels(presenter.backDC[presenter.frontIndex]);
        const std::string difference = Difference(run.window->Screen(), front);
        if (!difference.empty()) run.mismatches.push_back("paint " + std::to_string(run.paints) + ": " + difference);
        ++run.compared;
    } else {
        ++run.skipped;
    }
    ReleasePaintGate(presenter);
    if (flippedSince) return;
    // In the middle of the run, once: the window is covered and uncovered between two screens.
    if (!run.coverShown && run.compared == 6) {
        run.coverDamage = CoverAndUncover(*run.window, front);
        run.coverShown = true;
    }
    // The title waits for a key; the worker arms the key slot right after flipping the title.
    if (!run.titleAnswered && run.compared >= 1) {
        for (int i = 0; i < 2000 && presenter.keyAnswer.load() != kPending; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (presenter.keyAnswer.load() == kPending) {
            run.titleAnswered = true;
            AppKeyDown(*run.app, 0x44);
        }
    }
}

TEST(Window, ShowsTheFrontBufferEverywhereAfterEveryPaint) {
    if (!PrivateDisplay::Ready()) GTEST_SKIP() << "no Xvfb";
    testing_support::ScratchDirectory scratch;
    // Images smaller than the screen and of differing sizes: a title and a stimulus smaller than the
    // image area leave background in it, the others fill it.
    testing_support::WriteBytes("title.bmp", PatternBmp(120, 90, 1));
    testing_support::WriteBytes("blank.bmp", PatternBmp(160, 120, 2));
    testing_support::WriteBytes("fix.bmp", PatternBmp(160, 120, 3));
    testing_support::WriteBytes("s1.bmp", PatternBmp(160, 120, 4));
    testing_support::WriteBytes("s2.bmp", PatternBmp(100, 70, 5));
    testing_support::WriteBytes("s3.bmp", PatternBmp(160, 120, 6));
    testing_support::WriteBytes("setup.txt",
                                "topImage title.bmp\r\nblankImage blank.bmp\r\nfixImage fix.bmp\r\nlabel c\r\n"
                                "imageGroup g s%d.bmp 1 3 L c\r\nshuffle 0\r\nrepeat 1\r\nblankms 250\r\n"
                                "fixms 250 300\r\nlimitms 300\r\nbgColor 30 60 90\r\nimageSize 160 120\r\n");
    TestWindow window;
    ASSERT_TRUE(window.Ok());
    WatchedRun run;
    run.window = &window;
    g_watched = &run;
    ClearStopRequest();
    App app;
    run.app = &app;
    window.events = AppWindowEvents(app);
    window.events.paint = [](void*) { PaintAndCompare(); };
    AppWindowCreated(app, window.handle);
    ASSERT_NE(app.presenter, nullptr);
    ASSERT_NE(app.presenter->workerThread, nullptr) << "the setup did not prepare";
    plat::RunEventLoop(window.handle);
    AppShutdown(app);
    g_watched = nullptr;
    ClearStopRequest();

    EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.size() << " paints left the screen unlike the front buffer, "
                                        << "the first: " << run.mismatches.front();
    // The title, three trials of three screens and the end screen, each painted and (but for one
    // the worker overtook after a stall of this host) compared.
    EXPECT_GE(run.compared, 10) << run.paints << " paints, " << run.skipped << " skipped";
    EXPECT_TRUE(run.titleAnswered);
    ASSERT_TRUE(run.coverShown);
    // The cover really left its mark, and a paint came after it.
    EXPECT_FALSE(run.coverDamage.empty());
    EXPECT_GE(run.paintsAfterCover, 1);
    EXPECT_EQ(testing_support::FilesHere().size(), 8u) << "one result file beside the inputs";
}

// ---- Rules of the window copy, case by case ------------------------------------------------------

// Two back buffers painted in turn like the program's, with drawing that does and does not stay
// inside what a repaint request would name; after every copy the screen must equal the source.
TEST(Window, CopiesEveryPixelThatDiffersWhateverWasDrawnWhere) {
    if (!PrivateDisplay::Ready()) GTEST_SKIP() << "no Xvfb";
    TestWindow window;
    ASSERT_TRUE(window.Ok());
    plat::SurfaceHandle screen = plat::AcquireWindowSurface(window.handle);
    plat::SurfaceHandle buffers[2];
    plat::BitmapHandle bitmaps[2];
    for (int i = 0; i < 2; ++i) {
        buffers[i] = plat::CreateCompatibleSurface(nullptr);
        bitmaps[i] = plat::CreateCompatibleBitmap(screen, kScreenWidth, kScreenHeight);
        plat::SelectBitmap(buffers[i], bitmaps[i]);
    }
    auto fill = [](plat::SurfaceHandle surface, plat::Rect rect, uint32_t rgb) {
        plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(rgb));
        plat::FillRect(surface, rect, brush);
        plat::DeleteBrush(brush);
    };
    const plat::Rect all{0, 0, kScreenWidth, kScreenHeight};
    const plat::Rect area{80, 60, 240, 180};
    struct Step {
        const char* what;
        std::function<void(plat::SurfaceHandle back, plat::SurfaceHandle front)> draw;
    };
    const std::vector<Step> steps = {
        {"first paint: the whole window", [&](auto back, auto) { fill(back, all, 0x112233); }},
        {"title: both buffers filled, an image in the area",
         [&](auto back, auto front) {
             fill(front, all, 0x445566);
             fill(back, all, 0x445566);
             fill(back, area, 0x778899);
         }},
        {"a screen in the area", [&](auto back, auto) { fill(back, area, 0x0000C8); }},
        {"another screen in the area", [&](auto back, auto) { fill(back, area, 0xC80000); }},
        {"a screen that also draws outside the area",
         [&](auto back, auto) {
             fill(back, area, 0x00C800);
             fill(back, {0, 0, 10, 10}, 0xFFFFFF);
         }},
        {"a screen in the area after that", [&](auto back, auto) { fill(back, area, 0x808080); }},
        {"the buffer on show given the other's picture, the other shown unchanged",
         [&](auto back, auto front) {
             plat::CopyRect(front, area.left, area.top, area.right - area.left, area.bottom - area.top, back,
                            area.left, area.top);
         }},
        {"a copy within the buffer, shifted",
         [&](auto back, auto) { plat::CopyRect(back, 5, 7, 100, 50, back, 90, 70); }},
        {"nothing drawn", [&](auto, auto) {}},
        {"a screen in a corner only", [&](auto back, auto) { fill(back, {300, 220, 320, 240}, 0x123456); }},
    };
    int front = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.draw(buffers[front ^ 1], buffers[front]);
        front ^= 1;
        ASSERT_TRUE(plat::CopyRect(screen, 0, 0, kScreenWidth, kScreenHeight, buffers[front], 0, 0));
        EXPECT_EQ(Difference(window.Screen(), SurfacePixels(buffers[front])), "");
    }
    // Drawing straight onto the window, and a copy to another place on it, change what the buffers
    // are compared with: a second copy of the same buffer must undo both.
    fill(screen, {0, 100, 320, 110}, 0xABCDEF);
    plat::CopyRect(screen, 10, 10, 50, 50, buffers[front ^ 1], 200, 100);
    ASSERT_TRUE(plat::CopyRect(screen, 0, 0, kScreenWidth, kScreenHeight, buffers[front], 0, 0));
    EXPECT_EQ(Difference(window.Screen(), SurfacePixels(buffers[front])), "") << "after drawing on the window";
    // A buffer deleted and a new one in its place (perhaps at the same address) counts as unknown.
    plat::DeleteSurface(buffers[front ^ 1]);
    plat::DeleteBitmap(bitmaps[front ^ 1]);
    bitmaps[front ^ 1] = plat::CreateCompatibleBitmap(screen, kScreenWidth, kScreenHeight);
    buffers[front ^ 1] = plat::CreateCompatibleSurface(nullptr);
    plat::SelectBitmap(buffers[front ^ 1], bitmaps[front ^ 1]);
    fill(buffers[front ^ 1], area, 0x00FFFF);
    front ^= 1;
    ASSERT_TRUE(plat::CopyRect(screen, 0, 0, kScreenWidth, kScreenHeight, buffers[front], 0, 0));
    EXPECT_EQ(Difference(window.Screen(), SurfacePixels(buffers[front])), "") << "after a new buffer";

    for (int i = 0; i < 2; ++i) {
        plat::DeleteSurface(buffers[i]);
        plat::DeleteBitmap(bitmaps[i]);
    }
    plat::ReleaseWindowSurface(window.handle, screen);
}

// ---- A copy made before the window is on the screen -------------------------------------------

struct EarlyCopy {
    TestWindow* window = nullptr;
    plat::SurfaceHandle screen = nullptr;
    plat::SurfaceHandle buffer = nullptr;
    int paints = 0;
    std::vector<uint32_t> shown;  // the window after the first paint of the loop
};
EarlyCopy* g_early = nullptr;

// The program's paint: the whole buffer to the window.
void CopyBuffer(EarlyCopy& run) {
    plat::CopyRect(run.screen, 0, 0, kScreenWidth, kScreenHeight, run.buffer, 0, 0);
    plat::MarkPainted(run.window->handle);
}

// A paint of the loop; after the first one the screen is read and the loop ends.
void CopyBufferAndClose() {
    EarlyCopy& run = *g_early;
    CopyBuffer(run);
    if (run.paints++ == 0) {
        run.shown = run.window->Screen();
        plat::RequestClose(run.window->handle);
    }
}

// The X server drops what is put on a window that is not mapped, while the backend then counts
// those pixels as shown. The expose that comes with the map must bring all of them back.
TEST(Window, ACopyMadeBeforeTheWindowIsShownIsOnTheScreenOnceItIs) {
    if (!PrivateDisplay::Ready()) GTEST_SKIP() << "no Xvfb";
    TestWindow window(false);
    ASSERT_TRUE(window.Ok());
    EarlyCopy run;
    run.window = &window;
    run.screen = plat::AcquireWindowSurface(window.handle);
    run.buffer = plat::CreateCompatibleSurface(nullptr);
    plat::BitmapHandle bitmap = plat::CreateCompatibleBitmap(run.screen, kScreenWidth, kScreenHeight);
    plat::SelectBitmap(run.buffer, bitmap);
    plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(0x3366CC));
    plat::FillRect(run.buffer, plat::Rect{0, 0, kScreenWidth, kScreenHeight}, brush);
    plat::DeleteBrush(brush);
    CopyBuffer(run);
    g_early = &run;
    window.Show();
    // Should no expose come, nothing would paint: the loop is ended after a while all the same.
    std::atomic<bool> ended{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended.load()) plat::RequestClose(window.handle);
    });
    window.events.paint = [](void*) { CopyBufferAndClose(); };
    plat::RunEventLoop(window.handle);
    ended.store(true);
    watchdog.join();
    g_early = nullptr;

    ASSERT_GE(run.paints, 1) << "the window was shown but never asked for a paint";
    const std::vector<uint32_t> expected(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0x3366CC);
    EXPECT_EQ(Difference(run.shown, expected), "");
    plat::DeleteSurface(run.buffer);
    plat::DeleteBitmap(bitmap);
    plat::ReleaseWindowSurface(window.handle, run.screen);
}

// ---- A key that arrives during a paint is handled at once ------------------------------------

struct KeyTiming {
    TestWindow* window = nullptr;
    std::atomic<int> requested{0};  // repaint requests made by the worker
    std::atomic<int> keys{0};       // keys handled
    int pressed = 0;
    double queuedAt = 0;
    std::vector<double> latencies;
    bool notQueued = false;
};
KeyTiming* g_keys = nullptr;

// Whether a key release is among the events Xlib holds (reading what has arrived, never blocking).
Bool SeeRelease(Display*, XEvent* event, XPointer seen) {
    if (event->type == KeyRelease) *reinterpret_cast<bool*>(seen) = true;
    return False;
}

// Stands in for a paint whose closing round trip reads a key press from the X connection: the key
// is pressed and released (through XTest, on the test's own connection) and both are read into
// Xlib's queue of the window's connection, where they wait when the handler returns.
void PaintWhileAKeyArrives() {
    KeyTiming& k = *g_keys;
    if (k.pressed >= k.requested.load()) return;  // a paint the X server asked for
    ++k.pressed;
    Display* own = k.window->display;
    const KeyCode code = XKeysymToKeycode(own, XK_d);
    XTestFakeKeyEvent(own, code, True, 0);
    XTestFakeKeyEvent(own, code, False, 0);
    XSync(own, False);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(plat::sdl::NativeWindow(k.window->handle), &info);
    Display* windows = info.info.x11.display;
    bool seen = false;
    const double until = NowMsPrecise() + 2000;
    XEvent ignored;
    while (!seen && NowMsPrecise() < until) XCheckIfEvent(windows, &ignored, &SeeRelease, reinterpret_cast<XPointer>(&seen));
    k.notQueued = k.notQueued || !seen;
    k.queuedAt = NowMsPrecise();
}

void KeyHandled(void*, uint32_t virtualKey) {
    if (virtualKey != 0x44) return;
    g_keys->latencies.push_back(NowMsPrecise() - g_keys->queuedAt);
    g_keys->keys.fetch_add(1);
}

TEST(Window, AKeyReadDuringAPaintIsHandledWithoutWaitingForTheNextWakeUp) {
    if (!PrivateDisplay::Ready()) GTEST_SKIP() << "no Xvfb";
    TestWindow window;
    ASSERT_TRUE(window.Ok());
    KeyTiming timing;
    timing.window = &window;
    g_keys = &timing;
    constexpr int kTries = 9;
    // The worker's part: a repaint request, then nothing until the key has been handled.
    std::thread worker([&] {
        for (int i = 0; i < kTries; ++i) {
            timing.requested.store(i + 1);
            plat::RequestRepaint(window.handle, plat::Rect{0, 0, 1, 1});
            const double until = NowMsPrecise() + 3000;
            while (timing.keys.load() <= i && NowMsPrecise() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        plat::RequestClose(window.handle);
    });
    window.events.paint = [](void*) { PaintWhileAKeyArrives(); };
    window.events.keyDown = &KeyHandled;
    plat::RunEventLoop(window.handle);
    worker.join();
    g_keys = nullptr;

    ASSERT_FALSE(timing.notQueued) << "the key never reached the window's connection";
    ASSERT_EQ(timing.latencies.size(), static_cast<size_t>(kTries));
    std::vector<double> sorted = timing.latencies;
    std::sort(sorted.begin(), sorted.end());
    // The median: a stall of this host may hold up one try, but a loop that sleeps with the key
    // already read holds up every one until its next wake-up, the poll's 100 ms safety net here
    // (the worker asks nothing more until the key is handled). How fast a handled key is belongs
    // to the benchmark; a bound far from both keeps a loaded machine from failing the test.
    EXPECT_LT(sorted[kTries / 2], 50.0) << "ms from the key reaching Xlib's queue to its handling; slowest "
                                        << sorted.back();
}

}  // namespace
