// A streamed set's stimuli: decoded in trial order by a thread of their own, a few trials ahead of
// the worker, and handed over through a ring of slots. The worker never waits for a lock: it reads
// how far the decoder has come, takes a slot's bitmap, and hands the slot back once that bitmap is
// no longer drawn; only the decoder makes and releases bitmaps, and it waits (at background
// priority) for slots handed back.
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

struct ImageStream;

// For the presenter's trial table (its groups and trials, which must outlive it): `slots` stimuli
// decoded ahead at most, none yet, no thread. Null when it cannot be had.
ImageStream* MakeImageStream(const Presenter& presenter, int32_t slots);
// Starts its thread; false when it cannot be started.
bool StartImageStream(ImageStream& stream);

enum class StreamState {
    Ready,   // decoded: *bitmap
    NotYet,  // still to come
    Failed,  // it could not be decoded: StreamFailure says which and why; nothing more will come
};
// Worker: trial `trial`'s stimulus (trials from 0, taken in order).
StreamState TakeStreamed(ImageStream& stream, int32_t trial, plat::BitmapHandle* bitmap);
// Worker: trial `trial`'s stimulus is drawn and another bitmap is selected where it was: its slot
// goes back to the decoder. Never blocks.
void ReleaseStreamed(ImageStream& stream, int32_t trial);
// The file that could not be decoded and why, once TakeStreamed said Failed.
void StreamFailure(const ImageStream& stream, std::string* name, plat::DecodeLack* lack);
// Trials decoded so far (from the first), and whether the stream has failed.
int32_t StreamedTrials(const ImageStream& stream);
bool StreamFailed(const ImageStream& stream);
int32_t StreamSlotCount(const ImageStream& stream);
// Stops the thread (after the decode under way), releases every bitmap and the stream. Any thread
// but the worker while it draws; null does nothing.
void EndImageStream(ImageStream* stream);
