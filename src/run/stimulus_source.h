// Where each trial's stimulus bitmap comes from: the image loaded at start-up, or for a streamed set
// the one its decoder made a few trials ahead (stimuli/image_stream.h).
#pragma once

#include <cstdint>

#include "model/records.h"

// Worker: trial `trial`'s stimulus (trials in order). A streamed one not decoded yet is waited for:
// the screen before stands longer, and the timing log shows it. Null when stopped, or when it could
// not be decoded: then said, and the window asked to close.
plat::BitmapHandle StimulusOf(Presenter& presenter, int32_t trial);
// Worker: trial `trial`'s stimulus is no longer drawn (another bitmap is selected where it was).
void StimulusDone(Presenter& presenter, int32_t trial);
// Says which streamed stimulus could not be decoded and why: out of memory, or the file no longer loads.
void ShowStreamFailure(const Presenter& presenter, plat::WindowHandle owner);
