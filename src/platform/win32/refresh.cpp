// Screens locked to the display's refresh on Windows: the desktop compositor (DWM) composes every
// GDI window once a refresh and shows the composed frame at a vblank.
//
// The worker waits with the kernel's vblank wait (D3DKMTWaitForVerticalBlankEvent) until the
// vblank `lead` frames before a screen's target, copies the screen into the window, and waits
// for the composition that takes it (DwmFlush). The compositor's timing (DwmGetCompositionTimingInfo)
// then tells at which refresh (cRefreshFrameDisplayed) and when (qpcFrameDisplayed, in the QPC
// of the program's counter) that frame was shown: the screen's onset. The lead (the compositor's
// depth) is measured before the first screen, with a pixel of the window copied onto itself right
// after a vblank, and kept to the least seen (compositor_lead.h). Every call is found with
// GetProcAddress, so the program still starts where one is missing, and runs through a table a
// test fills from a simulated display (refresh_seam.h).
//
// No call waits longer than about a frame: each makes at most one of the blocking calls (the
// vblank wait, which returns at the next vblank; DwmFlush, which returns after the next
// composition) and answers NotYet, so that the worker's own wait decides how long a silent display
// is given and sees a stop request (Escape) between. The vblank wait is made once for each refresh
// the compositor has counted, so a wait that returns at once without a vblank (a display that is
// off) is not repeated in a loop. Before the run's vblanks are sampled, once the window is on the
// screen, DwmFlush is checked to wait for a composition: a hidden window gives the compositor
// nothing to compose, so the check cannot be made earlier.
//
// A screen goes up only when the compositor reports the frame that took it shown: no stamp is
// made without that report. A call that fails once is taken for a glitch and asked again; one that
// keeps failing (kFailingCalls in a row over kFailingUs: a display switched off, a mode change, a
// driver reset), a refresh count that goes back (the display started over), or stamps the frame
// cannot have (before the screen went in, or further ahead of the clock than a refresh) make the
// answer Failed, and the worker goes on unlocked.
//
// A paint of the window (the system's, when uncovered; the program's repair) copies the program's
// front buffer, which is the screen before until the worker learns the new one is up. The screen
// last copied into the window is therefore put back right after each paint, under the window's
// lock with the copy itself (ReapplyComposedScreen), until the next screen is handed over.
//
// Supported:
//  [X] Windows with DWM composition (always on from Windows 8) and a display driver that gives the
//      kernel's vblank wait; refresh rates from 24 to 240 Hz (checked against a simulated display).
//  [X] Recognised as no refresh timing, saying why (the run goes on without it): Wine's compositor
//      timing (an arithmetic 60 Hz grid that counts no refreshes, cRefresh 0), a missing vblank
//      wait, composition turned off; at the start of the run's sampling, a DwmFlush that returns at
//      once (the display then reports no vblanks).
// Known limits:
//  [ ] Verified on real Windows here: the path runs only against a simulated display in the tests;
//      docs/timing.md says what a lab checks with a photodiode.
//  [ ] The stamp is the compositor's qpcFrameDisplayed, which real drivers take at the vertical
//      blank's interrupt and may set a little ahead of the clock: the worker waits for it before it
//      times anything from it. When the compositor shows a later frame before the worker reads the
//      report (the worker held up for a frame), the stamp is that later frame's: late, never early.
//  [ ] A paint that lands after the compositor took a screen and before it was put back shows the
//      screen before for a frame (the compositor takes what the window holds at its deadline); the
//      program then asks for a repaint of the new screen as well.
//  [ ] The vblank wait and DwmFlush cannot be cut short: one that never returns (not documented
//      for either; they fail on a mode change or a removed device) would hold the worker, and a
//      stop would wait for it.
//  [ ] The failure's reason found at sampling (DwmFlush returning at once) reaches the run only as
//      "no vertical blanks": the calls answer Failed without a reason.
//  [ ] A window spanning displays of different rates (the compositor's timing is the main display's).
#include "platform/win32/refresh_seam.h"

#include <string>

#include "platform/compositor_lead.h"
#include "platform/counter_time.h"
#include "platform/platform.h"
#include "platform/win32/window_record.h"

namespace plat {

// The window's screens locked to the refresh, between start and stop.
struct win32::Presentation {
    HWND window = nullptr;
    HDC dc = nullptr;
    win32::KernelWaitVblank wait{};
    int64_t periodUs = 0;  // the compositor's nominal refresh period

    // A kind of call failing: how many times in a row, since when.
    struct Failing {
        int calls = 0;
        int64_t sinceUs = 0;
    };
    Failing timingFails, waitFails, flushFails, reportFails;
    DWM_FRAME_COUNT newestRefresh = 0;  // the highest refresh count the compositor reported
    bool waited = false;                // the vblank wait was made after refresh `waitedAfter`
    DWM_FRAME_COUNT waitedAfter = 0;

    // Before sampling: DwmFlush checked to wait for a composition.
    int flushChecks = 0;
    int64_t flushWaitedUs = 0;
    bool flushChecked = false;
    // Sampling: how many vblanks were asked for and reported, and the last one reported.
    int32_t sampleCount = 0;
    int32_t sampled = 0;
    bool sampling = false;  // lastSampled holds the vblank after which the next is reported
    Vblank lastSampled{0, 0};

    // The compositor's lead (0: none seen yet) and the probes that measured it.
    uint32_t lead = 0;
    int leadProbes = 0;

    // The screen handed over last, until it is shown.
    bool handed = false;
    HDC surface = nullptr;
    RECT changed{};
    uint64_t target = 0;
    // What goes into the window now: the handed screen, or a probe of the lead (a pixel of the
    // window copied onto itself once a vblank has just come).
    enum class Phase { Idle, Waiting, Copied, Composed } phase = Phase::Idle;
    bool probe = false;
    DWM_FRAME_COUNT probeAfter = 0;  // a probe goes in right after a refresh later than this
    uint64_t drawnAfter = 0;         // the last vblank before it went into the window
    DWM_FRAME_COUNT frame = 0;       // the composed frame that took it
    int64_t copiedUs = 0;            // when the copy into the window began
    bool learn = false;  // it went in right after a vblank: it shows the lead
    Vblank shown{0, 0};

    // Under the record's lock (the window thread reads them): the screen last copied into the
    // window, which a paint puts back.
    bool applied = false;
    HDC appliedSurface = nullptr;
    RECT appliedRect{};
};

namespace {

using win32::Presentation;
using win32::RefreshCalls;

// A call that fails this many times in a row, over at least this long, keeps failing: a glitch
// passes within a frame or two, a display that is off or changing mode does not.
constexpr int kFailingCalls = 3;
constexpr int64_t kFailingUs = 100000;
// Probes of the lead before the first screen; the least seen counts.
constexpr int kLeadProbes = 3;
// Flushes that must together wait half a refresh or more.
constexpr int kFlushChecks = 3;
// Timer jitter allowed on a stamp against the program's clock.
constexpr int64_t kStampSlackUs = 1000;

// Process-wide, as the system's calls are (the window's state is in its record).
RefreshCalls& Calls() {
    static RefreshCalls calls = win32::SystemRefreshCalls();
    return calls;
}

template <typename Function>
void Find(HMODULE module, const char* name, Function* out) {
    *out = module != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                             : nullptr;
}

int64_t UsOfQpc(int64_t qpc) { return UsOfCounts(qpc, CounterFrequency()); }
int64_t NowUs() { return UsOfQpc(CounterNow()); }

bool Timing(DWM_TIMING_INFO* info) {
    *info = DWM_TIMING_INFO{};
    info->cbSize = sizeof(DWM_TIMING_INFO);
    // The whole desktop's timing (a null window): the only form Windows 8.1 and later accept.
    return Calls().compositionTiming(nullptr, info) == S_OK;
}

void Add(std::string* why, const std::string& reason) { *why += (why->empty() ? "" : "; ") + reason; }

// Three flushes, each after a change (a pixel of `dc` copied onto itself, so that an idle desktop
// has something to compose): true when together they waited half a refresh or more, as a
// compositor that composes at most once a refresh does.
bool FlushWaits(HDC dc, int64_t periodCounts) {
    const RefreshCalls& c = Calls();
    const int64_t start = CounterNow();
    for (int i = 0; i < kFlushChecks; ++i) {
        if (dc != nullptr) c.copy(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY);
        GdiFlush();
        c.flush();
    }
    return CounterNow() - start >= periodCounts / 2;
}

// What the system lacks for screens locked to the refresh on `dc`'s display; empty when it has it
// all. `checkFlush`: whether DwmFlush is checked here (only where something of `dc` is on the
// screen). On success `open` holds the adapter (the caller closes it).
std::string Missing(HDC dc, bool checkFlush, win32::KernelOpenAdapter* open) {
    const RefreshCalls& c = Calls();
    std::string why;
    if (c.compositionTiming == nullptr || c.flush == nullptr) {
        Add(&why, "the system has no desktop compositor timing (dwmapi.dll's DwmGetCompositionTimingInfo, DwmFlush)");
    }
    if (c.openAdapter == nullptr || c.waitVblank == nullptr || c.closeAdapter == nullptr) {
        Add(&why, "the system has no kernel vertical-blank wait (gdi32.dll's D3DKMTWaitForVerticalBlankEvent)");
    }
    if (c.compositionTiming == nullptr || c.flush == nullptr || c.copy == nullptr) return why;
    DWM_TIMING_INFO info;
    if (!Timing(&info)) {
        Add(&why, "desktop composition is off");
        return why;
    }
    if (info.cRefresh == 0 || info.qpcRefreshPeriod == 0) {
        Add(&why, "the compositor counts no refreshes (its timing is an arithmetic grid, not the display's)");
    } else if (checkFlush && !FlushWaits(dc, static_cast<int64_t>(info.qpcRefreshPeriod))) {
        Add(&why, "DwmFlush returns at once (it does not wait for the compositor)");
    }
    if (!why.empty() || c.openAdapter == nullptr) return why;
    *open = win32::KernelOpenAdapter{};
    open->hdc = dc;
    if (dc == nullptr || c.openAdapter(open) != 0) return "the display's adapter cannot be opened for its vertical blanks";
    return why;
}

// The window's presentation, or null. Only the worker uses it between start and stop (and the
// window thread, under the record's lock, what a paint puts back), so it is read without the lock.
Presentation* PresentationOf(WindowHandle window) {
    const win32::LockedRecord record = win32::LockRecordOfWindow(reinterpret_cast<HWND>(window));
    return record ? record->presentation : nullptr;
}

// A call of kind `failing` failed: NotYet (ask again) until such calls keep failing, then Failed.
DisplayAnswer Failed(Presentation::Failing& failing) {
    const int64_t now = NowUs();
    if (failing.calls++ == 0) failing.sinceUs = now;
    return failing.calls >= kFailingCalls && now - failing.sinceUs >= kFailingUs ? DisplayAnswer::Failed
                                                                                  : DisplayAnswer::NotYet;
}

// The compositor's timing now: Ready, NotYet after a call that failed, Failed once its calls keep
// failing or its refresh count went back (the display was started over: a mode change, a driver
// reset; the counts the run holds name other vblanks now).
DisplayAnswer ReadTiming(Presentation& p, DWM_TIMING_INFO* info) {
    if (!Timing(info)) return Failed(p.timingFails);
    p.timingFails = {};
    if (info->cRefresh < p.newestRefresh) return DisplayAnswer::Failed;
    p.newestRefresh = info->cRefresh;
    return DisplayAnswer::Ready;
}

// A stamp taken now can lie ahead of the clock by a refresh at most (drivers stamp the end of the
// vertical blank); further, it is not of this clock.
bool AheadOfTheClock(const Presentation& p, int64_t ustUs) { return ustUs > NowUs() + p.periodUs + kStampSlackUs; }

// Waits for the vblank after refresh `refresh` (a frame at most), once for each refresh the
// compositor counts: a wait that returns without a new refresh counted (the count comes a little
// after the wake-up, or the display is off) is not made again until one is. NotYet.
DisplayAnswer AwaitVblank(Presentation& p, DWM_FRAME_COUNT refresh) {
    if (p.waited && p.waitedAfter == refresh) return DisplayAnswer::NotYet;
    if (Calls().waitVblank(&p.wait) != 0) return Failed(p.waitFails);
    p.waitFails = {};
    p.waited = true;
    p.waitedAfter = refresh;
    return DisplayAnswer::NotYet;
}

// Whether refresh `info.cRefresh` has only just come: what goes into the window now is taken by
// the first composition the compositor can make, so when it is shown tells the lead.
bool JustCame(const Presentation& p, const DWM_TIMING_INFO& info) {
    return NowUs() < UsOfQpc(static_cast<int64_t>(info.qpcVBlank)) + p.periodUs / 2;
}

// Copies what goes into the window now, after vblank `info.cRefresh`, and waits for the
// composition that takes it (Copied until DwmFlush has answered).
DisplayAnswer Compose(win32::WindowRecord& record, Presentation& p, const DWM_TIMING_INFO& info) {
    const bool learn = JustCame(p, info);
    // From before the copy: a composition that took part of it already shows the screen.
    p.copiedUs = NowUs();
    {
        const std::lock_guard<std::mutex> lock(record.lock);
        if (p.probe) {
            Calls().copy(p.dc, 0, 0, 1, 1, p.dc, 0, 0, SRCCOPY);
        } else {
            const RECT& r = p.changed;
            if (r.right > r.left && r.bottom > r.top) {
                Calls().copy(p.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, p.surface, r.left, r.top, SRCCOPY);
            } else {
                // Nothing differs, but a frame must still be composed to be reported shown.
                Calls().copy(p.dc, 0, 0, 1, 1, p.dc, 0, 0, SRCCOPY);
            }
            p.applied = true;
            p.appliedSurface = p.surface;
            p.appliedRect = r;
            // The window shows what the paints' records of it do not know: the next paint pushes all.
            record.damage.Lost();
        }
        GdiFlush();
    }
    p.drawnAfter = info.cRefresh;
    p.learn = learn;
    p.phase = Presentation::Phase::Copied;
    return DisplayAnswer::NotYet;
}

// DwmFlush for what was copied: it returns after the composition that took it, whose frame is
// then the compositor's newest.
DisplayAnswer Flush(Presentation& p) {
    if (Calls().flush() != S_OK) return Failed(p.flushFails);
    p.flushFails = {};
    DWM_TIMING_INFO info;
    const DisplayAnswer timing = ReadTiming(p, &info);
    if (timing != DisplayAnswer::Ready) return timing;
    p.frame = info.cFrame;
    p.phase = Presentation::Phase::Composed;
    return DisplayAnswer::NotYet;
}

// Ready once the compositor reports the frame that took it shown, with that refresh in p.shown.
// Without that report there is no stamp, however long it takes.
DisplayAnswer Displayed(Presentation& p, const DWM_TIMING_INFO& info) {
    if (info.cFrameDisplayed < p.frame || info.cRefreshFrameDisplayed <= p.drawnAfter) return DisplayAnswer::NotYet;
    const Vblank shown{info.cRefreshFrameDisplayed, UsOfQpc(static_cast<int64_t>(info.qpcFrameDisplayed))};
    // A refresh not yet counted, a time before the screen went into the window, or one further
    // ahead of the clock than a refresh: no stamp of this frame.
    if (shown.msc > info.cRefresh + 1 || shown.ustUs < p.copiedUs - kStampSlackUs || AheadOfTheClock(p, shown.ustUs)) {
        return Failed(p.reportFails);
    }
    p.reportFails = {};
    p.shown = shown;
    if (p.learn) p.lead = LearnLead(p.lead, p.drawnAfter, p.shown.msc);
    p.phase = Presentation::Phase::Idle;
    return DisplayAnswer::Ready;
}

// One step of what goes into the window (at most one blocking call): Ready once it is shown.
DisplayAnswer Step(win32::WindowRecord& record, Presentation& p) {
    if (p.phase == Presentation::Phase::Copied) return Flush(p);
    DWM_TIMING_INFO info;
    const DisplayAnswer timing = ReadTiming(p, &info);
    if (timing != DisplayAnswer::Ready) return timing;
    if (p.phase == Presentation::Phase::Composed) return Displayed(p, info);
    // Waiting: a probe goes in right after a vblank; a screen `lead` frames before its target.
    if (p.probe) {
        if (info.cRefresh > p.probeAfter) {
            if (JustCame(p, info)) return Compose(record, p, info);
            p.probeAfter = info.cRefresh;  // seen too late to tell the lead: the next one
        }
    } else if (TimeToDraw(info.cRefresh, p.target, p.lead)) {
        return Compose(record, p, info);
    }
    return AwaitVblank(p, info.cRefresh);
}

}  // namespace

win32::RefreshCalls win32::SystemRefreshCalls() {
    RefreshCalls calls;
    // Loaded for the program's life: the calls are kept in a table.
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    Find(dwm, "DwmGetCompositionTimingInfo", &calls.compositionTiming);
    Find(dwm, "DwmFlush", &calls.flush);
    HMODULE gdi = LoadLibraryA("gdi32.dll");
    Find(gdi, "D3DKMTOpenAdapterFromHdc", &calls.openAdapter);
    Find(gdi, "D3DKMTWaitForVerticalBlankEvent", &calls.waitVblank);
    Find(gdi, "D3DKMTCloseAdapter", &calls.closeAdapter);
    calls.copy = &BitBlt;
    return calls;
}

void win32::UseRefreshCalls(const RefreshCalls* calls) { Calls() = calls != nullptr ? *calls : SystemRefreshCalls(); }

void win32::ReapplyComposedScreen(HWND window) {
    const LockedRecord record = LockRecordOfWindow(window);
    if (!record || record->presentation == nullptr || !record->presentation->applied) return;
    const Presentation& p = *record->presentation;
    const RECT& r = p.appliedRect;
    if (r.right > r.left && r.bottom > r.top) {
        Calls().copy(p.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, p.appliedSurface, r.left, r.top, SRCCOPY);
    }
    GdiFlush();
    record->damage.Lost();
}

RefreshSource ProbeRefreshTiming(std::string* why) {
    // The screen's own device context: something of it is always on the screen to compose.
    HDC screen = GetDC(nullptr);
    win32::KernelOpenAdapter open{};
    *why = Missing(screen, true, &open);
    if (why->empty()) {
        const win32::KernelCloseAdapter close{open.adapter};
        Calls().closeAdapter(&close);
    }
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return why->empty() ? RefreshSource::Dwm : RefreshSource::NoTiming;
}

RefreshSource StartRefreshTiming(WindowHandle window, std::string* why) {
    StopRefreshTiming(window);
    const HWND hwnd = reinterpret_cast<HWND>(window);
    win32::LockedRecord record = win32::LockRecordOfWindow(hwnd);
    if (!record || record->destroyed) {
        *why = "the window is not one the program made";
        return RefreshSource::NoTiming;
    }
    HDC dc = GetDC(hwnd);
    win32::KernelOpenAdapter open{};
    // The window is not on the screen yet (this runs while it is created): DwmFlush is checked
    // when the worker starts sampling.
    *why = Missing(dc, false, &open);
    DWM_TIMING_INFO info;
    if (why->empty() && !Timing(&info)) *why = "desktop composition is off";
    if (!why->empty()) {
        if (dc != nullptr) ReleaseDC(hwnd, dc);
        return RefreshSource::NoTiming;
    }
    auto* p = new Presentation;
    p->window = hwnd;
    p->dc = dc;
    p->wait = win32::KernelWaitVblank{open.adapter, 0, open.sourceId};
    p->periodUs = UsOfQpc(static_cast<int64_t>(info.qpcRefreshPeriod));
    p->newestRefresh = info.cRefresh;
    record->presentation = p;
    return RefreshSource::Dwm;
}

DisplayAnswer RequestVblanks(WindowHandle window, int32_t count) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || count <= 0) return DisplayAnswer::Failed;
    p->sampleCount = count;
    p->sampled = 0;
    p->sampling = false;
    return DisplayAnswer::Ready;
}

DisplayAnswer NextVblank(WindowHandle window, Vblank* out) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || p->sampled >= p->sampleCount) return DisplayAnswer::Failed;
    if (!p->flushChecked) {
        // Nothing of a hidden window to compose: its showing comes a moment after the worker starts.
        if (!IsWindowVisible(p->window)) return DisplayAnswer::NotYet;
        // One flush a call, each after a change (a pixel copied onto itself); measured by the
        // flushes' own waits, not the gaps between the calls.
        Calls().copy(p->dc, 0, 0, 1, 1, p->dc, 0, 0, SRCCOPY);
        GdiFlush();
        const int64_t before = NowUs();
        if (Calls().flush() != S_OK) return Failed(p->flushFails);
        p->flushFails = {};
        p->flushWaitedUs += NowUs() - before;
        if (++p->flushChecks < kFlushChecks) return DisplayAnswer::NotYet;
        p->flushChecked = true;
        // It does not wait for the compositor: nothing it reports can be timed by it.
        return p->flushWaitedUs >= p->periodUs / 2 ? DisplayAnswer::NotYet : DisplayAnswer::Failed;
    }
    DWM_TIMING_INFO info;
    const DisplayAnswer timing = ReadTiming(*p, &info);
    if (timing != DisplayAnswer::Ready) return timing;
    if (!p->sampling) {
        // From the last one the compositor counted, which it stamped as it does every other.
        p->sampling = true;
        p->lastSampled = Vblank{info.cRefresh - 1, INT64_MIN};
    }
    if (info.cRefresh > p->lastSampled.msc) {
        const Vblank vblank{info.cRefresh, UsOfQpc(static_cast<int64_t>(info.qpcVBlank))};
        // Not after the one before, or further ahead of the clock than a refresh: not a vblank's time.
        if (vblank.ustUs <= p->lastSampled.ustUs || AheadOfTheClock(*p, vblank.ustUs)) return Failed(p->reportFails);
        p->reportFails = {};
        p->lastSampled = vblank;
        ++p->sampled;
        *out = vblank;
        return DisplayAnswer::Ready;
    }
    return AwaitVblank(*p, info.cRefresh);
}

DisplayAnswer PresentAtVblank(WindowHandle window, SurfaceHandle surface, const Rect& changed, uint64_t targetMsc) {
    win32::LockedRecord record = win32::LockRecordOfWindow(reinterpret_cast<HWND>(window));
    Presentation* p = record ? record->presentation : nullptr;
    if (p == nullptr || surface == nullptr) return DisplayAnswer::Failed;
    // The screen before is the program's front buffer now, which its paints copy themselves.
    p->applied = false;
    p->handed = true;
    p->surface = reinterpret_cast<HDC>(surface);
    p->changed = RECT{changed.left, changed.top, changed.right, changed.bottom};
    p->target = targetMsc;
    if (!p->probe) p->phase = Presentation::Phase::Idle;
    return DisplayAnswer::Ready;
}

DisplayAnswer PollPresented(WindowHandle window, Vblank* shown) {
    const HWND hwnd = reinterpret_cast<HWND>(window);
    win32::WindowRecord* record = nullptr;
    Presentation* p = nullptr;
    if (const win32::LockedRecord locked = win32::LockRecordOfWindow(hwnd)) {
        record = &*locked;
        p = locked->presentation;
    }
    if (p == nullptr) return DisplayAnswer::Failed;
    if (!p->handed && p->phase == Presentation::Phase::Idle) {
        *shown = p->shown;
        return DisplayAnswer::Ready;
    }
    if (p->phase == Presentation::Phase::Idle) {
        // The compositor's depth first, before the first screen goes in, a probe at a time.
        p->probe = p->leadProbes < kLeadProbes || p->lead == 0;
        p->probeAfter = p->newestRefresh;
        p->phase = Presentation::Phase::Waiting;
    }
    const DisplayAnswer answer = Step(*record, *p);
    if (answer != DisplayAnswer::Ready) return answer;
    if (p->probe) {
        ++p->leadProbes;
        p->probe = false;
        return DisplayAnswer::NotYet;
    }
    p->handed = false;
    *shown = p->shown;
    return DisplayAnswer::Ready;
}

void StopRefreshTiming(WindowHandle window) {
    win32::LockedRecord record = win32::LockRecordOfWindow(reinterpret_cast<HWND>(window));
    if (!record || record->presentation == nullptr) return;
    Presentation* p = record->presentation;
    record->presentation = nullptr;
    const win32::KernelCloseAdapter close{p->wait.adapter};
    Calls().closeAdapter(&close);
    ReleaseDC(p->window, p->dc);
    delete p;
}

}  // namespace plat
