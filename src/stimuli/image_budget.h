// How much of a run's images may be held decoded at once, and what a set beyond it does: its
// stimuli are decoded during the run, each a few trials ahead of its screen (stimuli/image_stream.h).
#pragma once

#include <cstdint>

#include "model/records.h"

// The most decoded pixels a run holds at once, whatever the machine: a set within it (about 60
// full-HD images) loads before the title as it always has.
inline constexpr int64_t kImageBudgetCap = int64_t{512} << 20;
// A machine gives a quarter of its memory to the images, and a quarter of the process's own limit
// where one is set; threads that decode at start-up: one per processor, at most this many.
inline constexpr int32_t kMostImageDecoders = 16;
// Stimuli a streamed run keeps decoded ahead of the worker: at least two (one on the screen or in
// the back buffer, one being decoded), at most this many.
inline constexpr int32_t kMostStreamSlots = 8;

// This machine's budget (memory, the process's limit, the system's bitmap limit, processors).
ImageBudget MachineImageBudget();
// The rule itself: sizes in bytes, 0 for unknown or no limit.
ImageBudget BudgetFor(int64_t physicalBytes, int64_t processLimitBytes, int64_t bitmapLimit, int32_t processors);

// Whether a set of `images` images (title, blank and fixation included) that take `decodedBytes`
// in all is beyond the budget, and so streamed.
bool StreamsImages(int64_t decodedBytes, int64_t images, const ImageBudget& budget);
// The stimuli a streamed run keeps decoded ahead, for stimuli of at most `largestBytes` each: what
// a quarter of the budget holds, within 2 and kMostStreamSlots.
int32_t StreamSlots(int64_t largestBytes, const ImageBudget& budget);
