// Screens locked to the display's refresh: the worker's side.
#include "run/frame_sync.h"

#include "run/clock.h"
#include "run/handoff.h"

void StartFrameSync(Presenter& presenter) {
    presenter.refreshWhy.clear();
    presenter.refreshSource = plat::StartRefreshTiming(presenter.hwnd, &presenter.refreshWhy);
}

bool BeginFrameSync(Presenter& presenter, FrameSync& sync) {
    if (presenter.refreshSource == plat::RefreshSource::NoTiming) return false;
    plat::Vblank samples[kPeriodSamples];
    VblankStamp stamps[kPeriodSamples];
    const bool sampled = plat::SampleVblanks(presenter.hwnd, samples, kPeriodSamples);
    for (int32_t i = 0; sampled && i < kPeriodSamples; ++i) stamps[i] = VblankStamp{samples[i].msc, samples[i].ustUs};
    sync = FrameSync{};
    sync.pacer.periodUs = sampled ? EstimatePeriodUs(stamps) : 0;
    if (sync.pacer.periodUs <= 0) {
        plat::StopRefreshTiming(presenter.hwnd);
        presenter.refreshSource = plat::RefreshSource::NoTiming;
        presenter.refreshWhy = "the display reported no vertical blanks";
        return false;
    }
    // The last sample anchors the count of the vblank now until the first screen is up.
    sync.pacer.lastOnset = stamps[kPeriodSamples - 1];
    presenter.timing.periodUs = sync.pacer.periodUs;
    return true;
}

bool ShowAtVblank(Presenter& presenter, FrameSync& sync, const plat::Rect& changed, std::optional<int32_t> previousMs,
                  std::optional<int32_t> askedMs, uint32_t* onsetMs) {
    if (!TakePaintGate(presenter)) return false;
    presenter.frontIndex ^= 1;
    TimingLog& log = presenter.timing;
    ScreenTiming* logged = log.screens != nullptr && log.flips < log.screenCount ? &log.screens[log.flips++] : nullptr;
    ReleasePaintGate(presenter);

    const uint64_t target = DueMsc(sync.pacer, previousMs ? FramesForDuration(*previousMs, sync.pacer.periodUs) : 0);
    if (logged != nullptr) logged->requested = plat::CounterNow();
    // Handed over at once: the display, not the worker's wake-up, decides when the screen changes.
    if (!plat::PresentAtVblank(presenter.hwnd, presenter.backDC[presenter.frontIndex], changed, target)) return false;
    plat::Vblank shown{};
    if (!SpinUntil([&] { return plat::PollPresented(presenter.hwnd, &shown); })) return false;
    const int32_t ownFrames = askedMs ? FramesForDuration(*askedMs, sync.pacer.periodUs) : 0;
    const FrameRecord record = RecordCompletion(sync.pacer, target, ownFrames, VblankStamp{shown.msc, shown.ustUs});
    const int64_t counter = CounterOfUst(shown.ustUs, plat::CounterFrequency());
    *onsetMs = MsOfCounter(counter);
    if (logged != nullptr) {
        logged->onset = counter;
        logged->vblank = shown.msc;
        logged->framesAsked = ownFrames;
        logged->framesMissed = record.missed;
    }
    return true;
}

void EndFrameSync(Presenter& presenter) {
    if (presenter.refreshSource != plat::RefreshSource::NoTiming) plat::StopRefreshTiming(presenter.hwnd);
}
