// The Windows program's screens locked to the refresh, run against a simulated compositor put
// in place of the system's calls (the table of refresh_seam.h): the code that runs on a lab's
// Windows machine, end to end from start to stop, on a display clock of the test's own. And
// Wine's own compositor recognised as giving no refresh timing.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/compositor_lead.h"
#include "platform/counter_time.h"
#include "platform/platform.h"
#include "platform/win32/refresh_seam.h"
#include "run/frame_clock.h"
#include "support/simulated_display.h"

namespace {

int64_t NowUs() { return plat::UsOfCounts(plat::CounterNow(), plat::CounterFrequency()); }
QPC_TIME Qpc(int64_t us) { return static_cast<QPC_TIME>(plat::CountsOfUs(us, plat::CounterFrequency())); }

void SleepUntilUs(int64_t us) {
    for (int64_t left = us - NowUs(); left > 0; left = us - NowUs()) {
        if (left > 3000) Sleep(1);
        else plat::YieldThread();
    }
}

// DWM over a simulated display, on the program's counter: a screen copied into the window after
// vblank h (before the composition deadline, `display.latencyUs` ahead of h + 1) is shown at
// h + depth; each DwmFlush returns once the frame it composes is made.
struct SimulatedCompositor {
    SimulatedDisplay display;
    uint64_t depth = 1;
    bool grid = false;       // Wine: a fixed grid with cRefresh 0
    bool stubFlush = false;  // Wine: DwmFlush returns at once
    struct Copy {
        int64_t atUs;
        RECT rect;
    };
    std::vector<Copy> copies;
    bool copyPending = false;
    std::vector<uint64_t> frames;  // the vblank each composed frame is shown at

    // The vblank a screen copied into the window at `us` is shown at.
    uint64_t ShownMscOf(int64_t us) const { return display.FirstReachableMsc(us) - 1 + depth; }
    // The last vblank that has come by `us`.
    uint64_t LastVblank(int64_t us) const {
        uint64_t msc = static_cast<uint64_t>(static_cast<double>(us - display.originUs) / display.TruePeriodUs());
        while (display.TrueUstOf(msc + 1) <= us) ++msc;
        while (msc > 0 && display.TrueUstOf(msc) > us) --msc;
        return msc;
    }
};

SimulatedCompositor* g_sim = nullptr;

HRESULT WINAPI SimTiming(HWND, DWM_TIMING_INFO* info) {
    const SimulatedCompositor& s = *g_sim;
    const int64_t now = NowUs();
    const uint64_t last = s.LastVblank(now);
    info->qpcRefreshPeriod = Qpc(static_cast<int64_t>(s.display.periodUs));
    info->cRefresh = s.grid ? 0 : last;
    info->qpcVBlank = Qpc(s.display.ReportedUstOf(last));
    info->cFrame = s.frames.size();
    for (size_t i = s.frames.size(); i-- > 0;) {
        if (s.display.TrueUstOf(s.frames[i]) <= now) {
            info->cFrameDisplayed = i + 1;
            info->cRefreshFrameDisplayed = s.frames[i];
            info->qpcFrameDisplayed = Qpc(s.display.ReportedUstOf(s.frames[i]));
            break;
        }
    }
    return S_OK;
}

HRESULT WINAPI SimFlush() {
    SimulatedCompositor& s = *g_sim;
    if (s.stubFlush) return S_OK;
    const int64_t from = s.copyPending ? s.copies.back().atUs : NowUs();
    const uint64_t shown = s.ShownMscOf(from);
    // Composed at the deadline before the first vblank it could make.
    SleepUntilUs(s.display.TrueUstOf(s.display.FirstReachableMsc(from)) - s.display.latencyUs);
    s.frames.push_back(shown);
    s.copyPending = false;
    return S_OK;
}

LONG APIENTRY SimOpenAdapter(plat::win32::KernelOpenAdapter* open) {
    open->adapter = 7;
    open->sourceId = 0;
    return 0;
}

LONG APIENTRY SimWaitVblank(const plat::win32::KernelWaitVblank* wait) {
    EXPECT_EQ(wait->adapter, 7u);
    SleepUntilUs(g_sim->display.TrueUstOf(g_sim->LastVblank(NowUs()) + 1) + 150);  // the wake-up's delay
    return 0;
}

LONG APIENTRY SimCloseAdapter(const plat::win32::KernelCloseAdapter*) { return 0; }

BOOL WINAPI SimCopy(HDC, int x, int y, int w, int h, HDC, int, int, DWORD) {
    g_sim->copies.push_back({NowUs(), RECT{x, y, x + w, y + h}});
    g_sim->copyPending = true;
    return TRUE;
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

// The simulated compositor in place for a test's life, and a window to lock.
struct Fixture {
    SimulatedCompositor sim;
    HWND window = nullptr;

    explicit Fixture(double hz, plat::win32::RefreshCalls calls = SimulatedCalls()) {
        sim.display.periodUs = PeriodOfRateUs(hz);
        sim.display.latencyUs = 2000;
        sim.display.originUs = NowUs() - 100 * static_cast<int64_t>(sim.display.periodUs);
        g_sim = &sim;
        plat::win32::UseRefreshCalls(&calls);
        window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
    }
    ~Fixture() {
        plat::StopRefreshTiming(reinterpret_cast<plat::WindowHandle>(window));
        plat::win32::UseRefreshCalls(nullptr);
        g_sim = nullptr;
        if (window != nullptr) DestroyWindow(window);
    }
    plat::WindowHandle Handle() const { return reinterpret_cast<plat::WindowHandle>(window); }
    // Locks the window and reads one vblank, as a run's start does.
    bool Start(plat::Vblank* vblank);
};

// Reads `count` vblanks as a run's start does: asked for, then taken one at a time.
bool SampleVblanks(plat::WindowHandle window, plat::Vblank* out, int32_t count) {
    if (plat::RequestVblanks(window, count) != plat::DisplayAnswer::Ready) return false;
    for (int32_t i = 0; i < count;) {
        const plat::DisplayAnswer answer = plat::NextVblank(window, &out[i]);
        if (answer == plat::DisplayAnswer::Failed) return false;
        if (answer == plat::DisplayAnswer::Ready) ++i;
    }
    return true;
}

bool Fixture::Start(plat::Vblank* vblank) {
    std::string why;
    const bool dwm = plat::StartRefreshTiming(Handle(), &why) == plat::RefreshSource::Dwm;
    EXPECT_TRUE(dwm) << why;
    return dwm && SampleVblanks(Handle(), vblank, 1);
}

// Shows one screen as the worker does: due `frames` after the last one (0: none due).
FrameRecord Show(Fixture& f, FramePacer& pacer, int32_t frames, const plat::Rect& changed) {
    HDC memory = CreateCompatibleDC(nullptr);
    const uint64_t target = DueMsc(pacer, frames);
    EXPECT_EQ(plat::PresentAtVblank(f.Handle(), reinterpret_cast<plat::SurfaceHandle>(memory), changed, target),
              plat::DisplayAnswer::Ready);
    plat::Vblank shown{};
    while (plat::PollPresented(f.Handle(), &shown) == plat::DisplayAnswer::NotYet) plat::YieldThread();
    DeleteDC(memory);
    return RecordCompletion(pacer, target, 0, VblankStamp{shown.msc, shown.ustUs});
}

TEST(Win32Refresh, ScreensGoUpAtTheirTargetsStampedWithTheCompositorsVblank) {
    for (const double hz : {60.0, 59.94, 100.0, 144.0}) {
        for (const uint64_t depth : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, compositor " << depth << " frame(s) deep");
            Fixture f(hz);
            f.sim.depth = depth;
            std::string why;
            ASSERT_EQ(plat::StartRefreshTiming(f.Handle(), &why), plat::RefreshSource::Dwm) << why;
            plat::Vblank samples[20];
            ASSERT_TRUE(SampleVblanks(f.Handle(), samples, 20));
            std::vector<VblankStamp> stamps;
            for (size_t i = 0; i < std::size(samples); ++i) {
                if (i > 0) {
                    // Each the next vblank (two on if a loaded machine woke the test a frame late).
                    EXPECT_GT(samples[i].msc, samples[i - 1].msc) << i;
                    EXPECT_LE(samples[i].msc, samples[i - 1].msc + 2) << i;
                }
                EXPECT_EQ(samples[i].ustUs, f.sim.display.ReportedUstOf(samples[i].msc)) << i;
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
                EXPECT_EQ(r.onset.ustUs, f.sim.display.ReportedUstOf(r.onset.msc)) << i;  // the vblank's own stamp
                // What the compositor made of the copy, and the stamp and count the program took.
                const uint64_t truth = f.sim.ShownMscOf(copy.atUs);
                EXPECT_EQ(r.onset.msc, truth) << i;
                if (i == 0) continue;  // none due: at once
                EXPECT_EQ(r.missed, truth - r.targetMsc) << i;
                // Never into the window before the frame ahead of its target: never up early.
                EXPECT_GE(copy.atUs, f.sim.display.TrueUstOf(r.targetMsc - depth)) << i;
                // A compositor `depth` frames deep takes a screen before the last is up: one due
                // fewer frames after it than that misses the difference, counted. Any more is the
                // test's own wake-up come a frame late on a loaded machine: at most one such.
                const uint64_t pipeline = frames[i] < static_cast<int32_t>(depth) ? depth - static_cast<uint64_t>(frames[i]) : 0;
                EXPECT_GE(r.missed, pipeline) << i;
                if (r.missed > pipeline) ++wokeLate;
                EXPECT_EQ(FramesShown(records[i - 1], r), frames[i] + static_cast<int64_t>(r.missed)) << i;
            }
            EXPECT_LE(wokeLate, 1) << "screens late beyond the compositor's depth";
        }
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

// A screen due a second ahead: each poll waits a frame or two at most, so that the worker sees a
// stop (Escape) in time, and the screen still goes up at its target.
TEST(Win32Refresh, AWaitForAFarTargetReturnsEveryFrame) {
    Fixture f(60);
    plat::Vblank sample{};
    ASSERT_TRUE(f.Start(&sample));
    const uint64_t target = sample.msc + 60;
    HDC memory = CreateCompatibleDC(nullptr);
    ASSERT_EQ(plat::PresentAtVblank(f.Handle(), reinterpret_cast<plat::SurfaceHandle>(memory), plat::Rect{0, 0, 8, 8}, target),
              plat::DisplayAnswer::Ready);
    plat::Vblank shown{};
    int64_t longest = 0;
    int polls = 0;
    for (;;) {
        const int64_t before = NowUs();
        const bool up = plat::PollPresented(f.Handle(), &shown) == plat::DisplayAnswer::Ready;
        if (!up) longest = std::max(longest, NowUs() - before);
        ++polls;
        if (up) break;
    }
    DeleteDC(memory);
    // A frame's wait, and at the end the composition's (two frames), with room for a loaded
    // machine: far from the second a wait for the target would take.
    EXPECT_LE(longest, 250000);
    EXPECT_GE(polls, 20);
    EXPECT_EQ(shown.msc, f.sim.ShownMscOf(f.sim.copies.back().atUs));
    EXPECT_GE(shown.msc, target);
    EXPECT_GE(f.sim.copies.back().atUs, f.sim.display.TrueUstOf(target - 1));
}

// Wine's compositor and its kind: each recognised as no refresh timing, saying why, in the
// check's probe and at the window alike.
TEST(Win32Refresh, StubsAndGridsAreNoRefreshTiming) {
    struct Case {
        const char* name;
        bool grid;
        bool stubFlush;
        bool noWait;
        const char* why;
    } cases[] = {
        {"grid", true, false, false, "counts no refreshes"},
        {"stub flush", false, true, false, "DwmFlush returns at once"},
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
        plat::Vblank v{};
        EXPECT_FALSE(SampleVblanks(f.Handle(), &v, 1));  // nothing started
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

}  // namespace
