// Screens locked to the display's refresh (syncToRefresh 1): each screen handed to the display
// for its vblank ahead of time, its onset stamped with that vblank. A display that stops giving
// believable refresh timing mid-run loses the lock, and the run goes on unlocked.
#pragma once

#include <cstdint>
#include <optional>

#include "model/records.h"
#include "run/frame_clock.h"

// The vblanks sampled at the start of a run to measure the frame period: at most kMaxPeriodSamples
// (a second at 60 Hz), and no longer than kSamplingUs once kMinPeriodSamples have come, so that a
// 24 Hz projector locks too. Enough that timer jitter of a millisecond on each stamp leaves the
// period within a few microseconds, well inside the allowance that rounds a half frame up.
inline constexpr int32_t kMaxPeriodSamples = 60;
inline constexpr int32_t kMinPeriodSamples = 20;
inline constexpr int64_t kSamplingUs = 1000000;
// A display that reports no vblank for this long reports none: 6 frames at 24 Hz.
inline constexpr int64_t kSamplePatienceUs = 250000;
// The refresh rates a display can have; a period outside them is no measurement of one.
inline constexpr double kShortestPeriodUs = 1000000.0 / 500;
inline constexpr double kLongestPeriodUs = 1000000.0 / 10;
// A screen not reported up this long after the vblank it was due at never will be: the display has
// failed (switched off, a mode change, a driver reset, a broken connection). Long beside any stall
// of a loaded machine, short beside the run.
inline constexpr int64_t kDisplayPatienceUs = 1000000;

// The worker's pacing of a run locked to the refresh.
struct FrameSync {
    FramePacer pacer;
};

// Start-up, on the window's thread, with syncToRefresh 1: readies the window's refresh timing
// and notes in the Presenter what the system gives (refreshSource, refreshWhy).
void StartFrameSync(Presenter& presenter);

enum class SyncStart {
    Locked,    // the period is measured: screens go up at vblanks
    Unlocked,  // no refresh timing (refreshSource NoTiming, refreshWhy says why): the run goes on without
    Stopped,   // the stop request came while the display was sampled
};
// Worker, before the title: measures the frame period from the display's vblanks.
SyncStart BeginFrameSync(Presenter& presenter, FrameSync& sync);

enum class SyncShow {
    Shown,    // the screen is up, *onsetMs its vblank's stamp
    Stopped,  // the stop request came
    Lost,     // the display stopped giving refresh timing: nothing of this screen is up, the lock is
              // given up (refreshLost, refreshWhy, the timing log's unlockedFrom) and the screen is
              // still to be shown, unlocked
};
// Hands the back buffer (which differs from the screen up within `changed`) to the display for the
// vblank the last screen's duration `previousMs` makes, or the next vblank when there is none (the
// last screen ended on a key, or this is the first). Waits until it is up, and until the clock has
// reached its stamp; only then does it become the front buffer that repaints copy. `askedMs` is
// this screen's own duration, for the timing log (none for a screen that ends on a key).
SyncShow ShowAtVblank(Presenter& presenter, FrameSync& sync, const plat::Rect& changed,
                      std::optional<int32_t> previousMs, std::optional<int32_t> askedMs, uint32_t* onsetMs);

// Worker, at the end of the run (also a stopped one): the display shows the last screen.
void EndFrameSync(Presenter& presenter);
