// A Presenter with a window, its surface and two back buffers on the recording backend, as start-up leaves it.
#pragma once

#include <functional>

#include "model/records.h"

namespace fake {

// Resets the backend to a width x height window, the clock and the stop request, and gives
// `presenter` its window surface and back buffers.
void AttachRun(Presenter& presenter, int32_t width, int32_t height);
// Releases what AttachRun made and clears the stop request.
void DetachRun(Presenter& presenter);

// Plays the window thread of a run whose worker runs elsewhere, until the worker asks to close:
// paints at each repaint request, and calls `onScreen` with the window's pixel at (x, y) each time
// it changes. When `onScreen` returns false, or `seconds` pass (a failure), the stop request is
// set, as the window's closing sets it.
void PlayWindowThread(Presenter& presenter, int32_t x, int32_t y, const std::function<bool(uint32_t)>& onScreen,
                      int seconds = 20);

}  // namespace fake
