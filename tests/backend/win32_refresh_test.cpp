// The Windows program's screens locked to the refresh, run against a simulated compositor put
// in place of the system's calls (the table of refresh_seam.h): the code that runs on a lab's
// Windows machine, end to end from start to stop, in a window of the program's own, on a display
// clock of the test's own. The simulation does what real displays do: stamps ahead of the clock,
// a compositor one or two frames deep, nothing to compose while the window is hidden, rates from
// 24 to 240 Hz, and faults mid-run (calls that fail once or for good, reports that never come, a
// display switched off, counts that start over, stamps off the clock). It also keeps what each
// composed frame showed, so that the glass can be compared with the stamps. And Wine's own
// compositor recognised as giving no refresh timing.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/compositor_lead.h"
#include "platform/counter_time.h"
#include "platform/platform.h"
#include "platform/win32/refresh_seam.h"
#include "run/clock.h"
#include "run/frame_clock.h"
#include "support/simulated_display.h"
#include "support/test_support.h"

namespace {

using plat::DisplayAnswer;

int64_t NowUs() { return plat::UsOfCounts(plat::CounterNow(), plat::CounterFrequency()); }
QPC_TIME Qpc(int64_t us) { return static_cast<QPC_TIME>(plat::CountsOfUs(us, plat::CounterFrequency())); }

void SleepUntilUs(int64_t us) {
    for (int64_t left = us - NowUs(); left > 0; left = us - NowUs()) {
        if (left > 3000) Sleep(1);
        else plat::YieldThread();
    }
}

constexpr uint32_t kRed = 0xC00000;
constexpr uint32_t kBlue = 0x0000C0;

uint32_t RgbOf(COLORREF colour) {
    return static_cast<uint32_t>(GetRValue(colour)) << 16 | static_cast<uint32_t>(GetGValue(colour)) << 8 |
           GetBValue(colour);
}

// What goes wrong with the display from `fromUs` on.
struct Fault {
    enum Kind { None, Timing, Wait, Flush, Silent, DisplayOff, CountBack, Jump } kind = None;
    int64_t fromUs = INT64_MAX;
    int calls = -1;       // Timing, Wait, Flush: how many calls fail from then (-1: every one)
    int64_t jumpUs = 0;   // Jump: every stamp off by this much
};

// DWM over a simulated display, on the program's counter: a screen copied into the window after
// vblank h (before the composition deadline, `display.latencyUs` ahead of h + 1) is shown at
// h + depth; each DwmFlush returns once the frame it composes is made, at once when nothing
// visible changed since the last (a hidden window has nothing to compose). The report of vblank m
// comes at m, stamped `aheadUs` later.
struct SimulatedCompositor {
    SimulatedDisplay display;
    uint64_t depth = 1;
    int64_t aheadUs = 0;
    bool grid = false;       // Wine: a fixed grid with cRefresh 0
    bool stubFlush = false;  // Wine: DwmFlush returns at once
    HWND window = nullptr;   // whose pixels the frames are composed from
    POINT glassAt{0, 0};     // the pixel each frame's colour is read at
    Fault fault;

    struct Copy {
        int64_t atUs;
        RECT rect;
    };
    std::vector<Copy> copies;  // screens copied into the window (not a pixel onto itself)
    bool changed = false;      // something visible changed since the last composition
    int64_t changedUs = 0;     // when it first did
    struct Frame {
        uint64_t msc;  // the vblank it is shown at
        int64_t composedUs;
        uint32_t colour;
    };
    std::vector<Frame> frames;
    std::function<void()> beforeComposing;  // runs as a frame is composed (a paint at that moment)
    int blockingCalls = 0;  // vblank waits and flushes that waited
    int waits = 0;
    int flushes = 0;
    int opened = 0;
    int closed = 0;

    int64_t Period() const { return static_cast<int64_t>(display.periodUs); }
    bool Active(Fault::Kind kind, int64_t us) const { return fault.kind == kind && us >= fault.fromUs; }
    // Whether a call of `kind` fails now (a fault of a few calls is used up by them).
    bool Fails(Fault::Kind kind) {
        if (!Active(kind, NowUs()) || fault.calls == 0) return false;
        if (fault.calls > 0) --fault.calls;
        return true;
    }
    // The last vblank that has come by `us`.
    uint64_t LastVblank(int64_t us) const {
        uint64_t msc = static_cast<uint64_t>(static_cast<double>(us - display.originUs) / display.TruePeriodUs());
        while (display.TrueUstOf(msc + 1) <= us) ++msc;
        while (msc > 0 && display.TrueUstOf(msc) > us) --msc;
        return msc;
    }
    // The vblank a change made at `us` is shown at, and the composition deadline before it.
    uint64_t ShownMscOf(int64_t us) const { return display.FirstReachableMsc(us) - 1 + depth; }
    int64_t DeadlineOf(int64_t us) const {
        return display.TrueUstOf(display.FirstReachableMsc(us)) - display.latencyUs;
    }
    // How vblank `msc` is counted and stamped at `us`.
    uint64_t Count(uint64_t msc, int64_t us) const {
        if (!Active(Fault::CountBack, us)) return msc;
        const uint64_t base = LastVblank(fault.fromUs);
        return msc >= base ? msc - base + 1 : 0;
    }
    int64_t Stamp(uint64_t msc, int64_t us) const {
        return display.ReportedUstOf(msc) + aheadUs + (Active(Fault::Jump, us) ? fault.jumpUs : 0);
    }
    // Composes what the window shows now into a frame shown at `msc`.
    void ComposeFrame(uint64_t msc) {
        if (beforeComposing) beforeComposing();
        HDC dc = GetDC(window);
        const uint32_t colour = RgbOf(GetPixel(dc, glassAt.x, glassAt.y));
        ReleaseDC(window, dc);
        frames.push_back(Frame{msc, NowUs(), colour});
        changed = false;
    }
    // What the compositor does by itself after the window changed (a paint): the next frame it can
    // make. Later (ComposeAt) when nothing has drawn since: the report of that frame then cannot come
    // before the test has read the one it waits for.
    void ComposeNow() { ComposeAt(NowUs()); }
    void ComposeAt(int64_t whenChangedUs) {
        SleepUntilUs(DeadlineOf(whenChangedUs));
        ComposeFrame(ShownMscOf(whenChangedUs));
    }
    // The colour on the glass during vblank `msc`: the last frame shown by then (0: none yet).
    uint32_t GlassAt(uint64_t msc) const {
        uint32_t colour = 0;
        for (const Frame& frame : frames) {
            if (frame.msc <= msc) colour = frame.colour;
        }
        return colour;
    }
};

SimulatedCompositor* g_sim = nullptr;

HRESULT WINAPI SimTiming(HWND, DWM_TIMING_INFO* info) {
    SimulatedCompositor& s = *g_sim;
    if (s.Fails(Fault::Timing)) return E_FAIL;
    const int64_t now = NowUs();
    uint64_t last = s.LastVblank(now);
    if (s.Active(Fault::DisplayOff, now)) last = std::min(last, s.LastVblank(s.fault.fromUs));
    info->qpcRefreshPeriod = Qpc(s.Period());
    info->cRefresh = s.grid ? 0 : s.Count(last, now);
    info->qpcVBlank = Qpc(s.Stamp(last, now));
    info->cFrame = s.frames.size();
    for (size_t i = s.frames.size(); i-- > 0;) {
        const SimulatedCompositor::Frame& frame = s.frames[i];
        if (s.display.TrueUstOf(frame.msc) > now || frame.msc > last) continue;
        if (s.Active(Fault::Silent, now) && frame.composedUs >= s.fault.fromUs) continue;
        info->cFrameDisplayed = i + 1;
        info->cRefreshFrameDisplayed = s.Count(frame.msc, now);
        info->qpcFrameDisplayed = Qpc(s.Stamp(frame.msc, now));
        break;
    }
    return S_OK;
}

HRESULT WINAPI SimFlush() {
    SimulatedCompositor& s = *g_sim;
    ++s.flushes;
    if (s.Fails(Fault::Flush)) return E_FAIL;
    if (s.stubFlush || !s.changed) return S_OK;
    ++s.blockingCalls;
    // Composed at the deadline before the first vblank the change could make.
    const int64_t from = s.changedUs;
    SleepUntilUs(s.DeadlineOf(from));
    s.ComposeFrame(s.ShownMscOf(from));
    return S_OK;
}

LONG APIENTRY SimOpenAdapter(plat::win32::KernelOpenAdapter* open) {
    ++g_sim->opened;
    open->adapter = 7;
    open->sourceId = 0;
    return 0;
}

LONG APIENTRY SimWaitVblank(const plat::win32::KernelWaitVblank* wait) {
    SimulatedCompositor& s = *g_sim;
    EXPECT_EQ(wait->adapter, 7u);
    ++s.waits;
    if (s.Fails(Fault::Wait)) return static_cast<LONG>(0xC0000001);  // STATUS_UNSUCCESSFUL
    if (s.Active(Fault::DisplayOff, NowUs())) return 0;  // no vblanks: it returns at once
    ++s.blockingCalls;
    SleepUntilUs(s.display.TrueUstOf(s.LastVblank(NowUs()) + 1) + 150);  // the wake-up's delay
    return 0;
}

LONG APIENTRY SimCloseAdapter(const plat::win32::KernelCloseAdapter*) {
    ++g_sim->closed;
    return 0;
}

BOOL WINAPI SimCopy(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    SimulatedCompositor& s = *g_sim;
    const BOOL copied = BitBlt(dst, x, y, w, h, src, sx, sy, rop);
    GdiFlush();
    const HWND onto = WindowFromDC(dst);
    // The screen's own device context, or a window that is shown: the compositor has a change.
    if (onto == nullptr || onto == GetDesktopWindow() || IsWindowVisible(onto)) {
        if (!s.changed) s.changedUs = NowUs();
        s.changed = true;
    }
    if (src != dst) s.copies.push_back({NowUs(), RECT{x, y, x + w, y + h}});
    return copied;
}

plat::win32::RefreshCalls SimulatedCalls() {
    plat::win32::RefreshCalls calls;
    calls.compositionTiming = &SimTiming;
    calls.flush = &SimFlush;
    calls.openAdapter = &SimOpenAdapter;
    calls.waitVblank = &SimWaitVblank;
    calls.closeAdapter = &SimCloseAdapter;
    calls.copy = &SimCopy;
    return calls;
}

// The simulated compositor in place of the system's for a test's life.
struct SimulatedRefresh {
    SimulatedCompositor sim;
    explicit SimulatedRefresh(double hz, const plat::win32::RefreshCalls& calls = SimulatedCalls()) {
        sim.display.periodUs = PeriodOfRateUs(hz);
        sim.display.latencyUs = std::min<int64_t>(2000, static_cast<int64_t>(sim.display.periodUs / 3));
        sim.display.originUs = NowUs() - 100 * static_cast<int64_t>(sim.display.periodUs);
        g_sim = &sim;
        plat::win32::UseRefreshCalls(&calls);
    }
    ~SimulatedRefresh() {
        plat::win32::UseRefreshCalls(nullptr);
        g_sim = nullptr;
    }
    SimulatedRefresh(const SimulatedRefresh&) = delete;
    SimulatedRefresh& operator=(const SimulatedRefresh&) = delete;
};

void DrainMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) DispatchMessageA(&message);
    }
}

// A window of the program's own (CreateMainWindow) and two back buffers, red and blue, of which
// paints copy the front one, as the program's paint does.
struct TestWindow {
    plat::WindowHandle handle = nullptr;
    HWND hwnd = nullptr;
    plat::WindowEvents events;
    plat::SurfaceHandle windowDC = nullptr;
    plat::SurfaceHandle backDC[2] = {nullptr, nullptr};
    plat::BitmapHandle back[2] = {nullptr, nullptr};
    plat::Rect client{};
    int front = 0;

    explicit TestWindow(bool show) {
        events.user = this;
        events.paint = [](void* user) {
            auto& w = *static_cast<TestWindow*>(user);
            plat::CopyRect(w.windowDC, 0, 0, w.client.right, w.client.bottom, w.backDC[w.front], 0, 0);
            plat::MarkPainted(w.handle);
        };
        handle = plat::CreateMainWindow("rtpresenter refresh test", &events);
        hwnd = reinterpret_cast<HWND>(handle);
        if (handle == nullptr) return;
        plat::WindowClientRect(handle, &client);
        windowDC = plat::AcquireWindowSurface(handle);
        for (int i = 0; i < 2; ++i) {
            back[i] = plat::CreateCompatibleBitmap(windowDC, client.right, client.bottom);
            backDC[i] = plat::CreateCompatibleSurface(nullptr);
            plat::SelectBitmap(backDC[i], back[i]);
            plat::BrushHandle brush = plat::CreateSolidBrush(testing_support::ColorOf(i == 0 ? kRed : kBlue));
            plat::FillRect(backDC[i], client, brush);
            plat::DeleteBrush(brush);
        }
        if (show) Show();
    }
    ~TestWindow() {
        if (handle == nullptr) return;
        plat::StopRefreshTiming(handle);
        DestroyWindow(hwnd);
        DrainMessages();  // WM_QUIT too, which would end a later test's loop
        for (int i = 0; i < 2; ++i) {
            plat::DeleteSurface(backDC[i]);
            plat::DeleteBitmap(back[i]);
        }
        plat::ReleaseWindowSurface(handle, windowDC);
        plat::ReleaseMainWindow(handle);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void Show() {
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        DrainMessages();
    }
    // A paint the system asks for (uncovered): the front buffer goes over the whole window.
    void SystemPaint() {
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
    }
};

// What one hand-over came to, and how the calls behaved on the way.
struct Outcome {
    DisplayAnswer answer = DisplayAnswer::NotYet;  // NotYet: still nothing at the deadline
    plat::Vblank shown{0, 0};
    int64_t longestCallUs = 0;
    int mostBlockingCalls = 0;  // the most vblank waits and flushes that one call made
    int calls = 0;
};

// Polls `call` as the worker does, until it answers or `patienceUs` has passed.
template <typename Call>
Outcome Poll(SimulatedCompositor& sim, Call call, int64_t patienceUs, const std::function<void()>& onNotYet = {}) {
    Outcome o;
    const int64_t giveUp = NowUs() + patienceUs;
    for (;;) {
        const int blockingBefore = sim.blockingCalls;
        const int64_t before = NowUs();
        o.answer = call(&o.shown);
        o.longestCallUs = std::max(o.longestCallUs, NowUs() - before);
        o.mostBlockingCalls = std::max(o.mostBlockingCalls, sim.blockingCalls - blockingBefore);
        ++o.calls;
        if (o.answer != DisplayAnswer::NotYet || NowUs() > giveUp) return o;
        if (onNotYet) onNotYet();
        plat::YieldThread();
    }
}

struct Fixture : SimulatedRefresh {
    TestWindow window;

    explicit Fixture(double hz, const plat::win32::RefreshCalls& calls = SimulatedCalls(), bool show = true)
        : SimulatedRefresh(hz, calls), window(false) {
        sim.window = window.hwnd;
        sim.glassAt = POINT{window.client.right / 2, window.client.bottom / 2};
        if (show) window.Show();
    }
    plat::WindowHandle Handle() const { return window.handle; }

    // Reads `count` vblanks as a run's start does: asked for, then taken one at a time.
    Outcome Sample(std::vector<plat::Vblank>* out, int32_t count, int64_t patienceUs = 3000000) {
        out->clear();
        if (plat::RequestVblanks(Handle(), count) != DisplayAnswer::Ready) return Outcome{DisplayAnswer::Failed};
        Outcome all;
        const int64_t giveUp = NowUs() + patienceUs;
        while (static_cast<int32_t>(out->size()) < count) {
            const Outcome one =
                Poll(sim, [&](plat::Vblank* v) { return plat::NextVblank(Handle(), v); }, giveUp - NowUs());
            all.longestCallUs = std::max(all.longestCallUs, one.longestCallUs);
            all.mostBlockingCalls = std::max(all.mostBlockingCalls, one.mostBlockingCalls);
            all.calls += one.calls;
            all.answer = one.answer;
            if (one.answer != DisplayAnswer::Ready) return all;
            out->push_back(one.shown);
        }
        return all;
    }
    // Locks the window and reads one vblank, as a run's start does.
    bool Start(plat::Vblank* vblank) {
        std::string why;
        const bool dwm = plat::StartRefreshTiming(Handle(), &why) == plat::RefreshSource::Dwm;
        EXPECT_TRUE(dwm) << why;
        std::vector<plat::Vblank> samples;
        if (!dwm || Sample(&samples, 1).answer != DisplayAnswer::Ready) return false;
        *vblank = samples.front();
        return true;
    }
    // Hands the back buffer over for `target` and polls until it is up (then it is the front
    // buffer, as the program flips its own), until the display fails, or until `patienceUs`.
    Outcome Present(uint64_t target, const plat::Rect& changed, int64_t patienceUs = 3000000,
                    const std::function<void()>& onNotYet = {}, const std::function<void()>& beforeFlip = {}) {
        const int next = window.front ^ 1;
        if (plat::PresentAtVblank(Handle(), window.backDC[next], changed, target) != DisplayAnswer::Ready) {
            return Outcome{DisplayAnswer::Failed};
        }
        const Outcome o =
            Poll(sim, [&](plat::Vblank* v) { return plat::PollPresented(Handle(), v); }, patienceUs, onNotYet);
        if (o.answer == DisplayAnswer::Ready) {
            if (beforeFlip) beforeFlip();
            window.front = next;
        }
        return o;
    }
};

// Shows one screen as the worker does: due `frames` after the last one (0: none due).
FrameRecord Show(Fixture& f, FramePacer& pacer, int32_t frames, const plat::Rect& changed) {
    const uint64_t target = DueMsc(pacer, frames);
    const Outcome o = f.Present(target, changed);
    EXPECT_EQ(o.answer, DisplayAnswer::Ready);
    return RecordCompletion(pacer, target, 0, VblankStamp{o.shown.msc, o.shown.ustUs});
}

// Started, sampled as a run starts and the first screen up: the lead is known, the pacer anchored.
bool StartAndShowFirst(Fixture& f, FramePacer* pacer) {
    std::string why;
    if (plat::StartRefreshTiming(f.Handle(), &why) != plat::RefreshSource::Dwm) {
        ADD_FAILURE() << why;
        return false;
    }
    std::vector<plat::Vblank> samples;
    if (f.Sample(&samples, 4).answer != DisplayAnswer::Ready) return false;
    pacer->periodUs = f.sim.display.periodUs;
    pacer->lastOnset = VblankStamp{samples.back().msc, samples.back().ustUs};
    const Outcome o = f.Present(0, f.window.client);
    if (o.answer != DisplayAnswer::Ready) return false;
    RecordCompletion(*pacer, 0, 0, VblankStamp{o.shown.msc, o.shown.ustUs});
    return true;
}

TEST(Win32Refresh, ScreensGoUpAtTheirTargetsStampedWithTheCompositorsVblank) {
    struct Case {
        double hz;
        uint64_t depth;
        double aheadPeriods;  // how far ahead of the vblank the compositor stamps it
    } cases[] = {{24, 1, 0.5}, {24, 2, 0}, {59.94, 1, 0.9}, {60, 2, 0.25}, {100, 1, 0},
                 {144, 2, 0.5}, {240, 1, 0.9}, {240, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, compositor " << c.depth << " frame(s) deep, stamps "
                                        << c.aheadPeriods << " frames ahead");
        Fixture f(c.hz);
        f.sim.depth = c.depth;
        f.sim.aheadUs = static_cast<int64_t>(c.aheadPeriods * f.sim.display.periodUs);
        std::string why;
        ASSERT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::Dwm) << why;
        std::vector<plat::Vblank> samples;
        ASSERT_EQ(f.Sample(&samples, 20).answer, DisplayAnswer::Ready);
        // Each the next vblank, or a few on where a loaded machine held the test up (30 ms).
        const uint64_t skip = std::max<uint64_t>(2, static_cast<uint64_t>(30000 / f.sim.display.periodUs));
        std::vector<VblankStamp> stamps;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(samples[i].msc, samples[i - 1].msc) << i;
                EXPECT_LE(samples[i].msc, samples[i - 1].msc + skip) << i;
            }
            EXPECT_EQ(samples[i].ustUs, f.sim.Stamp(samples[i].msc, NowUs())) << i;
            stamps.push_back(VblankStamp{samples[i].msc, samples[i].ustUs});
        }
        FramePacer pacer;
        pacer.periodUs = EstimatePeriodUs(stamps);
        EXPECT_NEAR(pacer.periodUs, f.sim.display.periodUs, 1.5);
        pacer.lastOnset = stamps.back();

        const int32_t frames[] = {0, 3, 1, 6, 2, 1, 4};
        std::vector<FrameRecord> records;
        int wokeLate = 0;
        for (size_t i = 0; i < std::size(frames); ++i) {
            const plat::Rect changed{static_cast<int32_t>(i), 2, 40, 30 + static_cast<int32_t>(i)};
            const size_t copiesBefore = f.sim.copies.size();
            records.push_back(Show(f, pacer, frames[i], changed));
            const FrameRecord& r = records.back();
            ASSERT_EQ(f.sim.copies.size(), copiesBefore + 1) << i;
            const SimulatedCompositor::Copy& copy = f.sim.copies.back();
            EXPECT_EQ(copy.rect.left, changed.left) << i;
            EXPECT_EQ(copy.rect.bottom, changed.bottom) << i;
            EXPECT_EQ(r.onset.ustUs, f.sim.Stamp(r.onset.msc, NowUs())) << i;  // the vblank's own stamp
            // What the compositor made of the copy, and the stamp and count the program took.
            const uint64_t truth = f.sim.ShownMscOf(copy.atUs);
            EXPECT_EQ(r.onset.msc, truth) << i;
            if (i == 0) continue;  // none due: at once
            EXPECT_EQ(r.missed, truth - r.targetMsc) << i;
            // Never into the window before the frame ahead of its target: never up early.
            EXPECT_GE(copy.atUs, f.sim.display.TrueUstOf(r.targetMsc - c.depth)) << i;
            // A compositor `depth` frames deep takes a screen before the last is up: one due
            // fewer frames after it than that misses the difference, counted. Any more is the
            // test's own wake-up come a frame late on a loaded machine.
            const uint64_t pipeline = frames[i] < static_cast<int32_t>(c.depth) ? c.depth - static_cast<uint64_t>(frames[i]) : 0;
            EXPECT_GE(r.missed, pipeline) << i;
            if (r.missed > pipeline) ++wokeLate;
            EXPECT_EQ(FramesShown(records[i - 1], r), frames[i] + static_cast<int64_t>(r.missed)) << i;
        }
        EXPECT_LE(wokeLate, 2) << "screens late beyond the compositor's depth";
    }
}

TEST(Win32Refresh, ALateScreenIsCountedAndStampedAtItsTrueVblank) {
    Fixture f(60);
    plat::Vblank sample{};
    ASSERT_TRUE(f.Start(&sample));
    FramePacer pacer;
    pacer.periodUs = f.sim.display.periodUs;
    pacer.lastOnset = VblankStamp{sample.msc, sample.ustUs};
    const plat::Rect all{0, 0, 64, 48};
    const FrameRecord first = Show(f, pacer, 0, all);
    // The worker hands the next screen over 40 ms after its vblank was due (2 frames): 3 frames late.
    SleepUntilUs(f.sim.display.TrueUstOf(first.onset.msc + 2) + 40000);
    const FrameRecord late = Show(f, pacer, 2, all);
    EXPECT_EQ(late.targetMsc, first.onset.msc + 2);
    EXPECT_EQ(late.onset.msc, f.sim.ShownMscOf(f.sim.copies.back().atUs));
    EXPECT_EQ(late.missed, late.onset.msc - late.targetMsc);
    EXPECT_GE(late.missed, 3u);  // 3, or more when a loaded machine held the test up further
    EXPECT_EQ(late.onset.ustUs, f.sim.display.ReportedUstOf(late.onset.msc));
    // The next keeps its frames, counted from the late screen's true vblank.
    const FrameRecord next = Show(f, pacer, 2, all);
    EXPECT_EQ(next.onset.msc, f.sim.ShownMscOf(f.sim.copies.back().atUs));
    EXPECT_LE(next.missed, 1u);  // 0 but for a wake-up a frame late on a loaded machine
    EXPECT_EQ(FramesShown(late, next), 2 + static_cast<int64_t>(next.missed));
    EXPECT_EQ(pacer.missedTotal, late.missed + next.missed);
}

// From the start of sampling to a screen due a second ahead: no call makes more than one of the
// blocking calls (a vblank wait, a flush), so that each returns within about a frame and the worker
// sees a stop (Escape) in time; the flush check and the lead's probes included. The screen still
// goes up at its target.
TEST(Win32Refresh, EveryCallWaitsAFrameAtMost) {
    for (const double hz : {24.0, 60.0}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        Fixture f(hz);
        f.sim.depth = 2;
        std::string why;
        ASSERT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::Dwm) << why;
        std::vector<plat::Vblank> samples;
        const Outcome sampling = f.Sample(&samples, 5);
        ASSERT_EQ(sampling.answer, DisplayAnswer::Ready);
        EXPECT_LE(sampling.mostBlockingCalls, 1);
        const uint64_t target = samples.back().msc + static_cast<uint64_t>(hz);
        const Outcome o = f.Present(target, plat::Rect{0, 0, 8, 8});
        ASSERT_EQ(o.answer, DisplayAnswer::Ready);
        EXPECT_LE(o.mostBlockingCalls, 1);
        // A frame's wait, with room for a loaded machine: far from the second a wait for the
        // target would take, or the frames of the probes.
        EXPECT_LE(std::max(sampling.longestCallUs, o.longestCallUs), 250000);
        EXPECT_GE(o.calls, static_cast<int>(hz / 2));
        EXPECT_EQ(o.shown.msc, f.sim.ShownMscOf(f.sim.copies.back().atUs));
        EXPECT_GE(o.shown.msc, target);
        EXPECT_GE(f.sim.copies.back().atUs, f.sim.display.TrueUstOf(target - 2));
    }
}

// A compositor that never reports the frame shown gives no stamp, however long the worker asks:
// a stamp of the last frame it did report would put the onset before the screen went in.
TEST(Win32Refresh, AFrameNeverReportedShownIsNeverStamped) {
    Fixture f(60);
    FramePacer pacer;
    ASSERT_TRUE(StartAndShowFirst(f, &pacer));
    f.sim.fault = Fault{Fault::Silent, NowUs()};
    const Outcome o = f.Present(DueMsc(pacer, 2), plat::Rect{0, 0, 64, 48}, 800000);
    EXPECT_EQ(o.answer, DisplayAnswer::NotYet) << "stamped " << o.shown.msc << " at " << o.shown.ustUs;
    EXPECT_LE(o.mostBlockingCalls, 1);
}

// A display that fails mid-run: a call that fails once is asked again and the screen goes up with
// its true stamp; one that keeps failing, counts that start over and stamps off the clock answer
// Failed, soon and without a stamp before; a display that stops counting refreshes answers NotYet
// (the worker's patience decides) without waiting in a loop.
TEST(Win32Refresh, ADisplayFailingMidRunIsToldFromAGlitch) {
    struct Case {
        const char* name;
        Fault fault;
        DisplayAnswer expected;
    } cases[] = {
        {"a timing call fails once", {Fault::Timing, 0, 1}, DisplayAnswer::Ready},
        {"the vblank wait fails once", {Fault::Wait, 0, 1}, DisplayAnswer::Ready},
        {"DwmFlush fails once", {Fault::Flush, 0, 1}, DisplayAnswer::Ready},
        {"the timing calls keep failing", {Fault::Timing, 0, -1}, DisplayAnswer::Failed},
        {"the vblank wait keeps failing", {Fault::Wait, 0, -1}, DisplayAnswer::Failed},
        {"DwmFlush keeps failing", {Fault::Flush, 0, -1}, DisplayAnswer::Failed},
        {"the counts start over (a mode change)", {Fault::CountBack, 0}, DisplayAnswer::Failed},
        {"the stamps jump 5 s ahead", {Fault::Jump, 0, -1, 5000000}, DisplayAnswer::Failed},
        {"the stamps jump 1 s back", {Fault::Jump, 0, -1, -1000000}, DisplayAnswer::Failed},
        {"the display is switched off", {Fault::DisplayOff, 0}, DisplayAnswer::NotYet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(60);
        FramePacer pacer;
        ASSERT_TRUE(StartAndShowFirst(f, &pacer));
        Fault fault = c.fault;
        fault.fromUs = NowUs();
        f.sim.fault = fault;
        const int waitsBefore = f.sim.waits;
        // Due well after a failure is told from a glitch, so that no screen goes in before.
        const uint64_t target = DueMsc(pacer, 12);
        const Outcome o = f.Present(target, plat::Rect{0, 0, 64, 48}, 1500000);
        EXPECT_EQ(o.answer, c.expected) << "stamped " << o.shown.msc << " at " << o.shown.ustUs;
        EXPECT_LE(o.mostBlockingCalls, 1);
        EXPECT_LE(o.longestCallUs, 250000);
        if (c.expected == DisplayAnswer::Ready && o.answer == DisplayAnswer::Ready) {
            ASSERT_FALSE(f.sim.copies.empty());
            EXPECT_EQ(o.shown.msc, f.sim.ShownMscOf(f.sim.copies.back().atUs));
            EXPECT_EQ(o.shown.ustUs, f.sim.Stamp(o.shown.msc, NowUs()));
            EXPECT_GE(o.shown.msc, target);
        }
        if (c.expected == DisplayAnswer::Failed) {
            // A glitch is not taken for a failure: the calls failed for a while first.
            EXPECT_GE(NowUs() - fault.fromUs, c.fault.kind == Fault::CountBack ? 0 : 100000);
        }
        if (c.fault.kind == Fault::DisplayOff) {
            // A wait that returns at once is not made again and again.
            EXPECT_LE(f.sim.waits - waitsBefore, 2);
        }
    }
}

// A paint of the window copies the program's front buffer, the screen before, until the program
// learns that the new one is up. Whether it lands between the copy and the composition, between
// the composition and the vblank, or after the vblank before the program's flip: the glass shows
// the new screen from the vblank it is stamped with on, and the screen before until then.
TEST(Win32Refresh, APaintWhileAScreenGoesUpNeverUndoesIt) {
    enum Moment { BeforeComposition, BeforeVblank, BeforeFlip };
    for (const Moment moment : {BeforeComposition, BeforeVblank, BeforeFlip}) {
        SCOPED_TRACE(moment == BeforeComposition ? "between the copy and the composition"
                     : moment == BeforeVblank    ? "between the composition and the vblank"
                                                 : "after the vblank, before the program's flip");
        Fixture f(60);
        FramePacer pacer;
        ASSERT_TRUE(StartAndShowFirst(f, &pacer));  // blue (buffer 1) is up, red (buffer 0) is next
        // Red up, as the screen before.
        Show(f, pacer, 2, f.window.client);
        ASSERT_EQ(f.window.front, 0);
        ASSERT_EQ(f.sim.GlassAt(pacer.lastOnset.msc), kRed);
        // Blue goes up in the middle of the window.
        const plat::Rect middle{f.window.client.right / 4, f.window.client.bottom / 4, f.window.client.right * 3 / 4,
                                f.window.client.bottom * 3 / 4};
        const size_t framesBefore = f.sim.frames.size();
        bool painted = false;
        int64_t paintedUs = 0;
        const auto paint = [&] {
            if (painted) return;
            painted = true;
            paintedUs = NowUs();
            f.sim.beforeComposing = nullptr;
            f.window.SystemPaint();
        };
        if (moment == BeforeComposition) f.sim.beforeComposing = paint;
        const Outcome o = f.Present(
            DueMsc(pacer, 2), middle, 3000000,
            [&] {
                if (moment == BeforeVblank && !painted && f.sim.frames.size() > framesBefore) paint();
            },
            [&] {
                // The frame the compositor made of the paint (composed once the test has its stamp).
                if (moment == BeforeVblank) f.sim.ComposeAt(paintedUs);
                if (moment == BeforeFlip) {
                    paint();
                    f.sim.ComposeNow();
                }
            });
        ASSERT_EQ(o.answer, DisplayAnswer::Ready);
        ASSERT_TRUE(painted);
        // What the compositor makes of the window after all that.
        f.sim.ComposeNow();
        const uint64_t up = o.shown.msc;
        EXPECT_EQ(f.sim.GlassAt(up - 1), kRed) << "up before its vblank";
        for (uint64_t msc = up; msc <= f.sim.frames.back().msc; ++msc) {
            EXPECT_EQ(f.sim.GlassAt(msc), kBlue) << "vblank " << msc << ", " << msc - up << " after the stamped one";
        }
    }
}

// The check that DwmFlush waits for the compositor needs the window on the screen: made when the
// run's sampling starts, not while the window is created (hidden, with nothing to compose, where
// DwmFlush returns at once on a working system too). A DwmFlush that returns at once even then is
// still found, and the check's probe of the system still finds it.
TEST(Win32Refresh, DwmFlushIsCheckedOnceTheWindowIsShown) {
    {
        SCOPED_TRACE("a working compositor");
        Fixture f(60, SimulatedCalls(), false);
        std::string why;
        ASSERT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::Dwm) << why;
        ASSERT_EQ(plat::RequestVblanks(f.Handle(), 3), DisplayAnswer::Ready);
        const int64_t until = NowUs() + 100000;
        while (NowUs() < until) {
            plat::Vblank v{};
            ASSERT_EQ(plat::NextVblank(f.Handle(), &v), DisplayAnswer::NotYet);
            plat::YieldThread();
        }
        EXPECT_EQ(f.sim.flushes, 0) << "flushed while the window was hidden";
        f.window.Show();
        std::vector<plat::Vblank> samples;
        ASSERT_EQ(f.Sample(&samples, 3).answer, DisplayAnswer::Ready);
        for (const plat::Vblank& v : samples) EXPECT_EQ(v.ustUs, f.sim.Stamp(v.msc, NowUs()));
        EXPECT_EQ(plat::ProbeRefreshTiming(&why), plat::RefreshSource::Dwm) << why;
    }
    {
        SCOPED_TRACE("a DwmFlush that returns at once");
        Fixture f(60, SimulatedCalls(), false);
        f.sim.stubFlush = true;
        std::string why;
        ASSERT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::Dwm) << why;
        f.window.Show();
        std::vector<plat::Vblank> samples;
        EXPECT_EQ(f.Sample(&samples, 3).answer, DisplayAnswer::Failed);
        EXPECT_TRUE(samples.empty());
        EXPECT_EQ(plat::ProbeRefreshTiming(&why), plat::RefreshSource::NoTiming);
        EXPECT_NE(why.find("DwmFlush returns at once"), std::string::npos) << why;
    }
}

// Each window keeps its own screens locked to the refresh: two at once, stopped one after the other.
TEST(Win32Refresh, EachWindowHasItsOwnRefreshTiming) {
    SimulatedRefresh refresh(60);
    TestWindow a(true);
    TestWindow b(true);
    ASSERT_NE(a.handle, nullptr);
    ASSERT_NE(b.handle, nullptr);
    refresh.sim.window = a.hwnd;
    std::string why;
    ASSERT_EQ(plat::StartRefreshTiming(a.handle, &why), plat::RefreshSource::Dwm) << why;
    ASSERT_EQ(plat::StartRefreshTiming(b.handle, &why), plat::RefreshSource::Dwm) << why;
    for (plat::WindowHandle window : {a.handle, b.handle}) {
        ASSERT_EQ(plat::RequestVblanks(window, 2), DisplayAnswer::Ready);
        for (int i = 0; i < 2;) {
            plat::Vblank v{};
            const DisplayAnswer answer = plat::NextVblank(window, &v);
            ASSERT_NE(answer, DisplayAnswer::Failed);
            if (answer == DisplayAnswer::Ready) ++i;
        }
    }
    plat::StopRefreshTiming(a.handle);
    EXPECT_EQ(refresh.sim.closed, 1);
    ASSERT_EQ(plat::PresentAtVblank(b.handle, b.backDC[1], b.client, 0), DisplayAnswer::Ready);
    plat::Vblank shown{};
    const Outcome o = Poll(refresh.sim, [&](plat::Vblank* v) { return plat::PollPresented(b.handle, v); }, 3000000);
    EXPECT_EQ(o.answer, DisplayAnswer::Ready);
    EXPECT_EQ(plat::PollPresented(a.handle, &shown), DisplayAnswer::Failed);  // stopped
    plat::StopRefreshTiming(b.handle);
    EXPECT_EQ(refresh.sim.closed, 2);
    EXPECT_EQ(refresh.sim.opened, 2);
}

// Wine's compositor and its kind: each recognised as no refresh timing, saying why, in the
// check's probe and at the window alike (a DwmFlush that returns at once: see above).
TEST(Win32Refresh, StubsAndGridsAreNoRefreshTiming) {
    struct Case {
        const char* name;
        bool grid;
        bool stubFlush;
        bool noWait;
        const char* why;
    } cases[] = {
        {"grid", true, false, false, "counts no refreshes"},
        {"no vblank wait", false, false, true, "D3DKMTWaitForVerticalBlankEvent"},
        {"Wine 8", true, true, true, "D3DKMTWaitForVerticalBlankEvent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::win32::RefreshCalls calls = SimulatedCalls();
        if (c.noWait) calls.waitVblank = nullptr;
        Fixture f(60, calls);
        f.sim.grid = c.grid;
        f.sim.stubFlush = c.stubFlush;
        std::string why;
        EXPECT_EQ(plat::ProbeRefreshTiming(&why), plat::RefreshSource::NoTiming);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        why.clear();
        EXPECT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::NoTiming);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(plat::RequestVblanks(f.Handle(), 1), DisplayAnswer::Failed);  // nothing started
        if (c.grid) {
            EXPECT_NE(why.find("arithmetic grid"), std::string::npos) << why;
        }
    }
    // The system's own calls, under Wine.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) GTEST_SKIP() << "not Wine";
    std::string why;
    EXPECT_EQ(plat::ProbeRefreshTiming(&why), plat::RefreshSource::NoTiming);
    EXPECT_FALSE(why.empty());
    std::printf("Wine's refresh timing: %s\n", why.c_str());
}

// ---- The program when its worker cannot start ----------------------------------------------

// Points the test program's own import of `function` (from `dll`) elsewhere while it lives: how a
// system call is made to fail here without a hook in the program.
class ImportPatch {
public:
    ImportPatch(const char* dll, const char* function, void* replacement) {
        auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
            if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
                slot_ = &slots->u1.Function;
                original_ = *slot_;
                Write(reinterpret_cast<ULONG_PTR>(replacement));
            }
        }
    }
    ~ImportPatch() {
        if (slot_ != nullptr) Write(original_);
    }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    bool patched() const { return slot_ != nullptr; }

private:
    void Write(ULONG_PTR value) {
        DWORD was = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, was, &was);
    }
    ULONG_PTR* slot_ = nullptr;
    ULONG_PTR original_ = 0;
};

uintptr_t __cdecl NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
    errno = EAGAIN;
    return 0;
}

bool g_closedByWatchdog = false;

void CALLBACK Watchdog(HWND, UINT, UINT_PTR, DWORD) {
    g_closedByWatchdog = true;
    PostQuitMessage(0);
}

void WriteBmp(const std::string& name, int32_t width, int32_t height, uint32_t rgb) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
        row += static_cast<char>(rgb & 0xFF);
        row += static_cast<char>((rgb >> 8) & 0xFF);
        row += static_cast<char>(rgb >> 16);
    }
    row.resize((row.size() + 3) / 4 * 4, '\0');
    std::string pixels;
    for (int32_t y = 0; y < height; ++y) pixels += row;
    const auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    const std::string header = "BM" + le(54 + static_cast<uint32_t>(pixels.size()), 4) + le(0, 4) + le(54, 4);
    const std::string info = le(40, 4) + le(static_cast<uint32_t>(width), 4) + le(static_cast<uint32_t>(height), 4) +
                             le(1, 2) + le(24, 2) + le(0, 4) + le(static_cast<uint32_t>(pixels.size()), 4) +
                             le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
    testing_support::WriteBytes(name, header + info + pixels);
}

// The window's creation prepares a run locked to the refresh, and then the worker cannot start:
// the display is let go at once (the worker would have stopped it) and the window closes, so the
// program ends instead of standing on a window that nothing will ever draw.
TEST(Win32Program, AWorkerThatCannotStartLetsTheDisplayGoAndClosesTheWindow) {
    testing_support::ScratchDirectory scratch;
    for (const char* name : {"title.bmp", "blank.bmp", "fix.bmp", "a1.bmp"}) WriteBmp(name, 16, 16, kBlue);
    testing_support::WriteBytes("setup.txt",
                                "topImage title.bmp\r\nblankImage blank.bmp\r\nfixImage fix.bmp\r\n"
                                "imageGroup A a%d.bmp 1 1 L cond\r\nsyncToRefresh 1\r\n");
    SimulatedRefresh refresh(60);
    App app;
    const plat::WindowEvents events = AppWindowEvents(app);
    plat::WindowHandle window = nullptr;
    {
        ImportPatch noThreads("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&NoThread));
        ASSERT_TRUE(noThreads.patched());
        window = plat::CreateMainWindow("rtpresenter worker test", &events);
    }
    ASSERT_NE(window, nullptr);
    ASSERT_NE(app.presenter, nullptr);
    EXPECT_EQ(app.presenter->workerThread, nullptr);
    EXPECT_EQ(refresh.sim.opened, 1) << "the run was not readied for the refresh";
    EXPECT_EQ(refresh.sim.closed, refresh.sim.opened) << "the display was not let go";
    g_closedByWatchdog = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 5000, &Watchdog);
    plat::RunEventLoop(window);
    KillTimer(nullptr, timer);
    EXPECT_FALSE(g_closedByWatchdog) << "the window stayed up";
    if (g_closedByWatchdog) DestroyWindow(reinterpret_cast<HWND>(window));
    DrainMessages();
    AppShutdown(app);
    plat::ReleaseMainWindow(window);
    ClearStopRequest();
}

}  // namespace
