// Start-up's screen: how many of the run's images are ready, of how many, while they are decoded.
#pragma once

#include <cstdint>

#include "model/records.h"

// Worker, at start-up (before the timing log is made): draws the progress over the background into
// the back buffer and puts it up. Nothing when the back buffers are missing or a stop was requested.
void ShowStartUpProgress(Presenter& presenter, int64_t ready, int64_t total);

// The count as words, drawn centred in `area` in `colour`; false when nothing was drawn (this
// system has no text drawing yet: the bar alone tells the count then).
bool DrawProgressText(plat::SurfaceHandle surface, const plat::Rect& area, int64_t ready, int64_t total,
                      plat::Color colour);
