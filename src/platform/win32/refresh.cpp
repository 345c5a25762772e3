// Screens locked to the display's refresh on Windows: the desktop compositor (DWM) composes every
// GDI window once a refresh and shows the composed frame at a vblank.
//
// The worker waits with the kernel's vblank wait (D3DKMTWaitForVerticalBlankEvent) until the
// vblank `lead` frames before a screen's target, copies the screen into the window, and waits
// for the composition that takes it (DwmFlush). The compositor's timing (DwmGetCompositionTimingInfo)
// then tells at which refresh (cRefreshFrameDisplayed) and when (qpcFrameDisplayed, in the QPC
// of the program's counter) that frame was shown: the screen's onset. The lead (the compositor's
// depth) is measured before the first screen and kept to the least seen (run/frame_clock.h). Every
// call is found with GetProcAddress, so the program still starts where one is missing, and runs
// through a table a test fills from a simulated display.
//
// Supported:
//  [X] Windows with DWM composition (always on from Windows 8) and a display driver that gives the
//      kernel's vblank wait.
//  [X] Recognised as no refresh timing, saying why (the run goes on without it): Wine's compositor
//      timing (an arithmetic 60 Hz grid that counts no refreshes, cRefresh 0), a DwmFlush that
//      returns at once, a missing vblank wait, composition turned off.
// Not supported:
//  [ ] Verified on real Windows here: the path runs only against a simulated display in the tests;
//      docs/timing.md says what a lab checks with a photodiode.
//  [ ] A window spanning displays of different rates (the compositor's timing is the main display's).
#include "platform/win32/refresh_seam.h"

#include <string>

#include "platform/compositor_lead.h"
#include "platform/counter_time.h"
#include "platform/platform.h"

namespace plat {
namespace {

using win32::RefreshCalls;

// A composed frame not reported shown after this long is taken at the last refresh reported:
// a compositor that stops reporting must not hang the run.
constexpr int64_t kCompositorPatienceUs = 500000;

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

// What the system lacks for screens locked to the refresh on `dc`'s display; empty when it has it
// all. On success `open` holds the adapter (the caller closes it).
std::string Missing(HDC dc, win32::KernelOpenAdapter* open) {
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
    } else {
        // A compositor composes at most once a refresh: three flushes, each after a change (a
        // pixel copied onto itself, so that an idle desktop has something to compose), span two
        // refreshes or more.
        const int64_t start = CounterNow();
        for (int i = 0; i < 3; ++i) {
            if (dc != nullptr) c.copy(dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY);
            GdiFlush();
            c.flush();
        }
        if (CounterNow() - start < static_cast<int64_t>(info.qpcRefreshPeriod) / 2) {
            Add(&why, "DwmFlush returns at once (it does not wait for the compositor)");
        }
    }
    if (!why.empty() || c.openAdapter == nullptr) return why;
    *open = win32::KernelOpenAdapter{};
    open->hdc = dc;
    if (dc == nullptr || c.openAdapter(open) != 0) return "the display's adapter cannot be opened for its vertical blanks";
    return why;
}

// The window's screens locked to the refresh, between start and stop (one window a program).
struct Presentation {
    HWND window = nullptr;
    HDC dc = nullptr;
    win32::KernelWaitVblank wait{};
    uint32_t lead = 0;  // learnt: the compositor shows a frame drawn after vblank h at h + lead
    // The screen handed over last.
    enum class Phase { Shown, Waiting, Composed } phase = Phase::Shown;
    HDC surface = nullptr;
    RECT changed{};
    uint64_t target = 0;
    uint64_t drawnAfter = 0;  // the last vblank before it went into the window
    DWM_FRAME_COUNT frame = 0;  // the composed frame that took it
    int64_t composedUs = 0;
    bool learn = false;         // it went in right after a vblank: it shows the lead
    Vblank shown{0, 0};
    int32_t sampleCount = 0;  // vblanks asked for at the start, and how many were reported
    int32_t sampled = 0;
};

Presentation* g_presentation = nullptr;

Presentation* PresentationOf(WindowHandle window) {
    return g_presentation != nullptr && g_presentation->window == reinterpret_cast<HWND>(window) ? g_presentation : nullptr;
}

// Waits for the next vblank; `info` is the compositor's timing once it has counted it (its record
// may come a little after the kernel's wake-up).
bool WaitNextVblank(Presentation& p, DWM_TIMING_INFO* info) {
    if (!Timing(info)) return false;
    const DWM_FRAME_COUNT before = info->cRefresh;
    if (Calls().waitVblank(&p.wait) != 0) return false;
    const int64_t giveUp = NowUs() + kCompositorPatienceUs;
    while (Timing(info) && NowUs() <= giveUp) {
        if (info->cRefresh > before) return true;
        YieldThread();
    }
    return false;
}

// Copies the screen into the window after vblank `lastVblank` and waits for the composition that
// takes it. `learn`: it went in right after that vblank, so when it is shown tells the lead.
void Compose(Presentation& p, uint64_t lastVblank, bool learn) {
    const RECT& r = p.changed;
    if (r.right > r.left && r.bottom > r.top) {
        Calls().copy(p.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, p.surface, r.left, r.top, SRCCOPY);
    }
    GdiFlush();
    p.drawnAfter = lastVblank;
    p.learn = learn;
    Calls().flush();
    DWM_TIMING_INFO info;
    p.frame = Timing(&info) ? info.cFrame : 0;
    p.composedUs = NowUs();
    p.phase = Presentation::Phase::Composed;
}

// True once the composed frame is shown (or the compositor has let the patience pass), with its
// vblank in p.shown.
bool Displayed(Presentation& p) {
    DWM_TIMING_INFO info;
    if (!Timing(&info)) return false;
    const bool displayed = info.cFrameDisplayed >= p.frame && info.cRefreshFrameDisplayed > p.drawnAfter;
    if (!displayed && NowUs() - p.composedUs < kCompositorPatienceUs) return false;
    p.shown = Vblank{info.cRefreshFrameDisplayed, UsOfQpc(static_cast<int64_t>(info.qpcFrameDisplayed))};
    if (p.learn) p.lead = LearnLead(p.lead, p.drawnAfter, p.shown.msc);
    p.phase = Presentation::Phase::Shown;
    return true;
}

// The compositor's depth, before the first screen: a pixel of the window copied onto itself right
// after a vblank, and the refresh its frame is shown at; the least of a few, as for screens.
bool MeasureLead(Presentation& p) {
    for (int i = 0; i < 3; ++i) {
        DWM_TIMING_INFO info;
        if (!WaitNextVblank(p, &info)) return false;
        p.surface = p.dc;
        p.changed = RECT{0, 0, 1, 1};
        Compose(p, info.cRefresh, true);
        while (!Displayed(p)) YieldThread();
    }
    return p.lead > 0;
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

RefreshSource ProbeRefreshTiming(std::string* why) {
    HDC screen = GetDC(nullptr);
    win32::KernelOpenAdapter open{};
    *why = Missing(screen, &open);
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
    HDC dc = hwnd != nullptr ? GetDC(hwnd) : nullptr;
    win32::KernelOpenAdapter open{};
    *why = Missing(dc, &open);
    if (!why->empty()) {
        if (dc != nullptr) ReleaseDC(hwnd, dc);
        return RefreshSource::NoTiming;
    }
    auto* p = new Presentation;
    p->window = hwnd;
    p->dc = dc;
    p->wait = win32::KernelWaitVblank{open.adapter, 0, open.sourceId};
    g_presentation = p;
    return RefreshSource::Dwm;
}

DisplayAnswer RequestVblanks(WindowHandle window, int32_t count) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || count <= 0) return DisplayAnswer::Failed;
    p->sampleCount = count;
    p->sampled = 0;
    return DisplayAnswer::Ready;
}

DisplayAnswer NextVblank(WindowHandle window, Vblank* out) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || p->sampled >= p->sampleCount) return DisplayAnswer::Failed;
    DWM_TIMING_INFO info;
    if (!WaitNextVblank(*p, &info)) return DisplayAnswer::Failed;
    *out = Vblank{info.cRefresh, UsOfQpc(static_cast<int64_t>(info.qpcVBlank))};
    ++p->sampled;
    return DisplayAnswer::Ready;
}

DisplayAnswer PresentAtVblank(WindowHandle window, SurfaceHandle surface, const Rect& changed, uint64_t targetMsc) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr || surface == nullptr) return DisplayAnswer::Failed;
    p->surface = reinterpret_cast<HDC>(surface);
    p->changed = RECT{changed.left, changed.top, changed.right, changed.bottom};
    p->target = targetMsc;
    p->phase = Presentation::Phase::Waiting;
    return DisplayAnswer::Ready;
}

DisplayAnswer PollPresented(WindowHandle window, Vblank* shown) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr) return DisplayAnswer::Failed;
    // The compositor's depth, before the first screen goes in (measuring it composes a pixel).
    if (p->lead == 0) {
        const Presentation handed = *p;
        if (!MeasureLead(*p)) return DisplayAnswer::Failed;
        p->surface = handed.surface;
        p->changed = handed.changed;
        p->target = handed.target;
        p->phase = handed.phase;
    }
    if (p->phase == Presentation::Phase::Waiting) {
        DWM_TIMING_INFO info;
        if (!Timing(&info)) return DisplayAnswer::Failed;
        bool afterWait = false;
        if (!TimeToDraw(info.cRefresh, p->target, p->lead)) {
            // At most a frame at a time, so that the worker sees a stop between.
            if (!WaitNextVblank(*p, &info)) return DisplayAnswer::Failed;
            if (!TimeToDraw(info.cRefresh, p->target, p->lead)) return DisplayAnswer::NotYet;
            afterWait = true;
        }
        Compose(*p, info.cRefresh, afterWait);
    }
    if (p->phase == Presentation::Phase::Composed && !Displayed(*p)) return DisplayAnswer::NotYet;
    *shown = p->shown;
    return DisplayAnswer::Ready;
}

void StopRefreshTiming(WindowHandle window) {
    Presentation* p = PresentationOf(window);
    if (p == nullptr) return;
    const win32::KernelCloseAdapter close{p->wait.adapter};
    Calls().closeAdapter(&close);
    ReleaseDC(p->window, p->dc);
    delete p;
    g_presentation = nullptr;
}

}  // namespace plat
