// Frame arithmetic for screens locked to the display's refresh: durations in whole frames,
// target vblank counts, missed frames, and the frame period measured from the display's own
// (time, vblank count) pairs. Pure arithmetic, shared by every platform's refresh path.
#pragma once

#include <cstdint>
#include <span>

// The frames a screen asked for `durationMs` stays up at a refresh of `periodUs` microseconds:
// the nearest whole number (a half, or within 1/50 frame of one, rounds up), at least 1.
int32_t FramesForDuration(int32_t durationMs, double periodUs);

// The frame period of a display refreshing `hz` times per second, in microseconds.
inline double PeriodOfRateUs(double hz) { return 1000000.0 / hz; }

// One vertical blank as the display reports it: its count (MSC) and its time in microseconds of
// the monotonic clock (UST).
struct VblankStamp {
    uint64_t msc;
    int64_t ustUs;
};

// The vblank at which the screen after one shown at `onsetMsc` for `frames` frames goes up.
inline uint64_t TargetMsc(uint64_t onsetMsc, int32_t frames) {
    return onsetMsc + static_cast<uint64_t>(frames < 1 ? 1 : frames);
}

// Frames by which a screen aimed at `targetMsc` came late: 0 when it went up at its target.
inline uint64_t MissedFrames(uint64_t targetMsc, uint64_t completedMsc) {
    return completedMsc > targetMsc ? completedMsc - targetMsc : 0;
}

// The frame period in microseconds measured from vblank stamps: the median of the slopes of UST
// over MSC between every two stamps (Theil-Sen), so that jitter on single stamps averages out, a
// few stamps reported late (a busy server) do not pull it, and a display that runs a little fast
// or slow is measured as it is. Stamps need not be consecutive; their order does not matter. 0
// when they span fewer than two distinct vblank counts or give no positive period.
double EstimatePeriodUs(std::span<const VblankStamp> stamps);

// What became of one screen locked to the refresh, for the timing log.
struct FrameRecord {
    uint64_t targetMsc = 0;   // the vblank it was due at (its own when none was due)
    VblankStamp onset{};      // the vblank it went up at, and that vblank's time
    int32_t framesAsked = 0;  // its duration in frames; 0 for a screen that ends on a key
    uint64_t missed = 0;      // frames by which it came after its target
};

// Frames a screen stood: from its vblank to the next screen's.
inline int64_t FramesShown(const FrameRecord& screen, const FrameRecord& next) {
    return static_cast<int64_t>(next.onset.msc - screen.onset.msc);
}

// The display's vblank stamps from which the time of a vblank still to come is predicted: the
// latest, enough of them to span half a minute of screens (three stamps a trial), and the run's
// first, against which the period is measured again as the run goes on. A display's stamps from a
// timer are each up to a millisecond off, and the period sampled at the start (a second of them)
// only to a few microseconds: carried over the thousand frames the latest stamps span, that alone
// would move a prediction by a millisecond.
struct VblankHistory {
    static constexpr int32_t kSize = 64;
    static constexpr int32_t kFirst = 32;
    // Of the vblanks sampled at the start, those kept among the latest: until the period is measured
    // again, every one of them is carried by the sampled period.
    static constexpr int32_t kSampledLatest = 16;
    // Stamps closer than this give no slope for the period: until the latest are this far from the
    // first, a slope's jitter (a millisecond over these frames) is no better than the sampled period.
    static constexpr uint64_t kBaselineFrames = 240;
    VblankStamp stamps[kSize] = {};
    int32_t count = 0;
    int32_t next = 0;  // where the next stamp goes (over the oldest once full)
    VblankStamp first[kFirst] = {};
    int32_t firstCount = 0;
    double periodUs = 0;  // the median slope from the first stamps to the latest; 0 until they are apart
};
// The vblanks sampled at the start: the first of them stay the first, the last among the latest.
void StartVblankHistory(VblankHistory& history, std::span<const VblankStamp> sampled);
// Keeps a screen's `stamp` among the latest and measures the period again.
void AddVblank(VblankHistory& history, VblankStamp stamp);
// The time of vblank `msc`: the median of the latest stamps each carried to it by whole periods
// (the history's own, `periodUs` until it has one), so that the jitter of single stamps (a
// timer's) does not move it. 0 without stamps.
int64_t PredictVblankUs(const VblankHistory& history, double periodUs, uint64_t msc);
// The first vblank from `fromMsc` on whose predicted time is `notBeforeUs` or later.
uint64_t FirstVblankFrom(const VblankHistory& history, double periodUs, uint64_t fromMsc, int64_t notBeforeUs);

// The pacing of a run's screens: the measured period and the last screen's vblank.
struct FramePacer {
    double periodUs = 0;
    bool started = false;  // a screen has gone up
    VblankStamp lastOnset{};
    uint64_t missedTotal = 0;
    VblankHistory recent;  // the sampled vblanks, then the screens' own
};

// The vblank to hand the next screen over for: `frames` after the last screen's. A screen with
// none due (the first, or one after a key: frames 0) gets 0, a vblank long past, and so goes up
// at the display's next vblank. A due vblank that has passed by the hand-over stays the target:
// the display puts the screen up at its next vblank, and the screen counts as missed.
uint64_t DueMsc(const FramePacer& pacer, int32_t frames);

// A screen handed over for `targetMsc` (DueMsc) went up at `completion`: its record, with any
// miss counted (its stamp is still the vblank it really went up at; a screen with none due never
// misses), and the pacer moves on to it (and keeps its stamp among the recent ones).
FrameRecord RecordCompletion(FramePacer& pacer, uint64_t targetMsc, int32_t framesAsked, VblankStamp completion);
