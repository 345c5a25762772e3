// Screens locked to the display's refresh (syncToRefresh 1): each screen handed to the display
// for its vblank ahead of time, its onset stamped with that vblank.
#pragma once

#include <cstdint>
#include <optional>

#include "model/records.h"
#include "run/frame_clock.h"

// The vblanks sampled at the start of a run to measure the frame period (a second at 60 Hz):
// enough that timer jitter of a millisecond on each stamp leaves the period within a few
// microseconds, well inside the allowance that rounds a half frame up.
inline constexpr int32_t kPeriodSamples = 60;

// The worker's pacing of a run locked to the refresh.
struct FrameSync {
    FramePacer pacer;
};

// Start-up, on the window's thread, with syncToRefresh 1: readies the window's refresh timing
// and notes in the Presenter what the system gives (refreshSource, refreshWhy).
void StartFrameSync(Presenter& presenter);

// Worker, before the title: measures the frame period. False when the run cannot be locked (no
// refresh timing, or the display reports no vblanks): then refreshSource is NoTiming, refreshWhy
// says why, and the run goes on as without the key.
bool BeginFrameSync(Presenter& presenter, FrameSync& sync);

// Flips the buffers and hands the new front buffer (which differs from the last within
// `changed`) to the display for the vblank the last screen's duration `previousMs` makes, or the
// next vblank when there is none (the last screen ended on a key, or this is the first). Waits
// until it is up; *onsetMs is its vblank's stamp. `askedMs` is this screen's own duration, for the
// timing log (none for a screen that ends on a key). False when stopped.
bool ShowAtVblank(Presenter& presenter, FrameSync& sync, const plat::Rect& changed, std::optional<int32_t> previousMs,
                  std::optional<int32_t> askedMs, uint32_t* onsetMs);

// Worker, at the end of the run (also a stopped one): the display shows the last screen.
void EndFrameSync(Presenter& presenter);
