// Screens locked to the display's refresh: the worker's side. Every wait on the display is the
// worker's own spin (so a stop request ends it at once), bounded by how long a working display can
// take; what the display reports is checked against the program's clock before it is believed.
#include "run/frame_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "platform/counter_time.h"
#include "run/clock.h"
#include "run/handoff.h"
#include "run/markers.h"

namespace {

int64_t NowUs() { return plat::UsOfCounts(plat::CounterNow(), plat::CounterFrequency()); }

// The lock is given up: the display is let go, and from the screen being shown on the run is
// unlocked. Said once, in the timing log and at the end of the run.
SyncShow LoseLock(Presenter& presenter, std::string why) {
    plat::StopRefreshTiming(presenter.hwnd);
    // The paint that shows this screen unlocked follows.
    if (TakePaintGate(presenter)) {
        presenter.presentPending = false;
        ReleasePaintGate(presenter);
    }
    presenter.refreshLost = true;
    presenter.refreshWhy = std::move(why);
    TimingLog& log = presenter.timing;
    if (log.screens != nullptr && log.unlockedFrom < 0) log.unlockedFrom = log.flips;
    return SyncShow::Lost;
}

std::string Ms(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
    return text;
}

// Why a completion cannot be the vblank the screen went up at, or empty when it can. A screen
// goes up at a vblank after its hand-over and after the screen before; its stamp may lie ahead of
// the clock by a part of the vblank interval (real displays stamp its end), never by more.
std::string Unbelievable(const FramePacer& pacer, int64_t handedUs, int64_t nowUs, const plat::Vblank& shown) {
    const auto period = static_cast<int64_t>(std::llround(pacer.periodUs));
    if (pacer.started && shown.msc <= pacer.lastOnset.msc) {
        return "the display's vblank count went back (" + std::to_string(shown.msc) + " after " +
               std::to_string(pacer.lastOnset.msc) + ")";
    }
    if (shown.ustUs > nowUs + period + 1000) {
        return "the display stamped a vblank " + Ms(shown.ustUs - nowUs) + " ms ahead of the clock";
    }
    if (shown.ustUs < handedUs - period || (pacer.started && shown.ustUs <= pacer.lastOnset.ustUs)) {
        return "the display stamped a screen " + Ms(handedUs - shown.ustUs) + " ms before it was handed over";
    }
    return std::string();
}

// What a hand-over takes before the display has the screen: the copy of what changed into the
// display's buffer (at 1 GB/s, slower than any machine's memory), and a millisecond for the request.
int64_t HandOverUs(const plat::Rect& changed) {
    const int64_t pixels = int64_t{std::max(changed.right - changed.left, 0)} * std::max(changed.bottom - changed.top, 0);
    return kHandOverRequestUs + pixels * 4 / 1000;
}

// The vblank a screen with a marker is handed over for: `target` when the hand-over leaves time to
// make it, else the first that does. A screen with none due (the title, the blank after an answer,
// the end) is given half a frame more: nothing waits on its exact vblank, and a display kept waiting
// a few milliseconds would put it up a frame after its code.
uint64_t MarkerVblank(const FramePacer& pacer, uint64_t target, int64_t handedUs, const plat::Rect& changed) {
    const uint64_t next = pacer.lastOnset.msc + 1;
    const int64_t lead = HandOverUs(changed) + (target == 0 ? static_cast<int64_t>(pacer.periodUs / 2) : 0);
    return FirstVblankFrom(pacer.recent, pacer.periodUs, std::max(target, next), handedUs + lead);
}

}  // namespace

void StartFrameSync(Presenter& presenter) {
    presenter.refreshWhy.clear();
    presenter.refreshLost = false;
    presenter.refreshSource = plat::StartRefreshTiming(presenter.hwnd, &presenter.refreshWhy);
}

SyncStart BeginFrameSync(Presenter& presenter, FrameSync& sync) {
    if (presenter.refreshSource == plat::RefreshSource::NoTiming) return SyncStart::Unlocked;
    VblankStamp stamps[kMaxPeriodSamples];
    int32_t count = 0;
    bool failed = plat::RequestVblanks(presenter.hwnd, kMaxPeriodSamples) == plat::DisplayAnswer::Failed;
    const int64_t startUs = NowUs();
    int64_t lastUs = startUs;
    const bool sampled = failed || SpinUntil([&] {
        plat::Vblank vblank{};
        const plat::DisplayAnswer answer = plat::NextVblank(presenter.hwnd, &vblank);
        const int64_t nowUs = NowUs();
        if (answer == plat::DisplayAnswer::Failed) failed = true;
        if (answer == plat::DisplayAnswer::Ready) {
            stamps[count++] = VblankStamp{vblank.msc, vblank.ustUs};
            lastUs = nowUs;
        }
        return failed || count == kMaxPeriodSamples || (count >= kMinPeriodSamples && nowUs - startUs >= kSamplingUs) ||
               nowUs - lastUs > kSamplePatienceUs;
    });
    sync = FrameSync{};
    sync.pacer.periodUs = !failed && count >= 2 ? EstimatePeriodUs(std::span(stamps, static_cast<size_t>(count))) : 0;
    const bool rate = sync.pacer.periodUs >= kShortestPeriodUs && sync.pacer.periodUs <= kLongestPeriodUs;
    if (!sampled || !rate) {
        plat::StopRefreshTiming(presenter.hwnd);
        presenter.refreshSource = plat::RefreshSource::NoTiming;
        if (count < 2) {
            presenter.refreshWhy = "the display reported no vertical blanks";
        } else {
            presenter.refreshWhy = "the display's vertical blanks came " + Ms(std::llround(sync.pacer.periodUs)) +
                                   " ms apart, no refresh rate a display has";
        }
        return sampled ? SyncStart::Unlocked : SyncStart::Stopped;
    }
    // The last sample anchors the count of the vblank now until the first screen is up.
    sync.pacer.lastOnset = stamps[count - 1];
    StartVblankHistory(sync.pacer.recent, std::span(stamps, static_cast<size_t>(count)));
    presenter.timing.periodUs = sync.pacer.periodUs;
    return SyncStart::Locked;
}

SyncShow ShowAtVblank(Presenter& presenter, FrameSync& sync, const plat::Rect& changed,
                      std::optional<int32_t> previousMs, std::optional<int32_t> askedMs, uint32_t* onsetMs) {
    TimingLog& log = presenter.timing;
    ScreenTiming* logged = LogsNextFlip(log) ? &log.screens[log.flips] : nullptr;
    FramePacer& pacer = sync.pacer;
    const uint64_t target = DueMsc(pacer, previousMs ? FramesForDuration(*previousMs, pacer.periodUs) : 0);
    const int64_t handed = plat::CounterNow();
    const int64_t frequency = plat::CounterFrequency();
    const int64_t handedUs = plat::UsOfCounts(handed, frequency);
    if (logged != nullptr) logged->requested = handed;
    // With markers the screen is handed over for a vblank it cannot miss for want of time, so that
    // its marker can be timed for that vblank: its due one, or (none due, or too near to make) the
    // first that leaves the hand-over and the display the time they take.
    const uint64_t aim = presenter.markers != nullptr ? MarkerVblank(pacer, target, handedUs, changed) : target;
    // When the screen is due, from the last screen's vblank; the next vblank when none is due.
    int64_t dueUs = handedUs + static_cast<int64_t>(pacer.periodUs);
    if (aim > pacer.lastOnset.msc) {
        const double frames = static_cast<double>(aim - pacer.lastOnset.msc);
        dueUs = std::max(dueUs, pacer.lastOnset.ustUs + static_cast<int64_t>(frames * pacer.periodUs));
    }
    if (presenter.markers != nullptr) {
        TimeMarkerForVblank(presenter, plat::CountsOfUs(PredictVblankUs(pacer.recent, pacer.periodUs, aim), frequency));
        if (logged != nullptr) logged->markerVblank = aim;
    }
    const int64_t giveUpUs = dueUs + kDisplayPatienceUs;
    if (!TakePaintGate(presenter)) return SyncShow::Stopped;
    presenter.presentPending = true;
    presenter.paintedWhilePending = false;
    ReleasePaintGate(presenter);

    // Handed over at once: the display, not the worker's wake-up, decides when the screen changes.
    const plat::SurfaceHandle surface = BackBuffer(presenter);
    bool handedOver = false;
    plat::DisplayAnswer answer = plat::DisplayAnswer::NotYet;
    plat::Vblank shown{};
    int64_t nowUs = handedUs;
    if (!SpinUntil([&] {
            if (!handedOver) {
                answer = plat::PresentAtVblank(presenter.hwnd, surface, changed, aim);
                handedOver = answer == plat::DisplayAnswer::Ready;
            }
            if (handedOver) answer = plat::PollPresented(presenter.hwnd, &shown);
            nowUs = plat::UsOfCounts(plat::CounterNow(), frequency);
            return answer != plat::DisplayAnswer::NotYet || nowUs > giveUpUs;
        })) {
        return SyncShow::Stopped;
    }
    if (answer == plat::DisplayAnswer::Failed) {
        return LoseLock(presenter, handedOver ? "the display failed before the screen was up"
                                              : "the display failed to take a screen");
    }
    if (answer != plat::DisplayAnswer::Ready) {
        return LoseLock(presenter, std::string(handedOver ? "the display reported no screen up"
                                                          : "the display took no screen") +
                                       " within " + Ms(nowUs - dueUs) + " ms of its vblank");
    }
    const std::string wrong = Unbelievable(pacer, handedUs, nowUs, shown);
    if (!wrong.empty()) return LoseLock(presenter, wrong);

    // On the glass now: repaints copy it from here on, never before its vblank. One that copied the
    // screen before over it meanwhile is answered with a paint of this one.
    if (!TakePaintGate(presenter)) return SyncShow::Stopped;
    presenter.frontIndex ^= 1;
    presenter.presentPending = false;
    const bool undone = presenter.paintedWhilePending;
    ReleasePaintGate(presenter);
    if (undone) plat::RequestRepaint(presenter.hwnd, presenter.clientRect);
    const int32_t ownFrames = askedMs ? FramesForDuration(*askedMs, pacer.periodUs) : 0;
    const FrameRecord record = RecordCompletion(pacer, target, ownFrames, VblankStamp{shown.msc, shown.ustUs});
    const int64_t counter = plat::CountsOfUs(shown.ustUs, frequency);
    // A stamp a little ahead of the clock: nothing is timed from an onset that has not come yet, so
    // a key read before it cannot answer the screen and no duration runs from the future.
    if (!SpinUntil([&] { return plat::CounterNow() >= counter; })) return SyncShow::Stopped;
    *onsetMs = MsOfCounter(counter);
    VblankMarkerScreenUp(presenter);
    if (logged != nullptr) {
        logged->onset = counter;
        logged->vblank = shown.msc;
        logged->framesAsked = ownFrames;
        logged->framesMissed = record.missed;
        log.noted = false;
        ++log.flips;
    }
    return SyncShow::Shown;
}

void EndFrameSync(Presenter& presenter) {
    if (presenter.refreshSource != plat::RefreshSource::NoTiming && !presenter.refreshLost) {
        plat::StopRefreshTiming(presenter.hwnd);
    }
}
