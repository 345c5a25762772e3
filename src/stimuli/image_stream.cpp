// The streamed stimuli's ring: one decoder thread writes slots, the worker reads them, and the
// two meet only through atomics (how many trials are decoded, how many handed back) and the
// decoder's waker, which the worker rings without ever blocking.
#include "stimuli/image_stream.h"

#include <atomic>
#include <memory>
#include <new>

#include "stimuli/stimuli.h"

struct ImageStream {
    const Setup* setup = nullptr;
    const Trial* trials = nullptr;
    int32_t trialCount = 0;
    int32_t slotCount = 0;
    // Trial t's stimulus lives in slot t % slotCount from its decoding until the decoder comes
    // round to that slot again, which it does only after the worker handed trial t back.
    std::unique_ptr<plat::BitmapHandle[]> slots;
    std::atomic<int32_t> decoded{0};   // trials [0, decoded) are in their slots (release)
    std::atomic<int32_t> released{0};  // trials [0, released) are no longer drawn (release)
    // Rung by every hand-back and by the end: what the decoder sleeps on when the ring is full.
    // The system's own event or futex, not std::atomic::wait: MinGW's library builds that on a
    // condition variable that can miss a notification and leave the end waiting for ever.
    plat::WakerHandle waker = nullptr;
    std::atomic<bool> ending{false};
    std::atomic<bool> failed{false};
    // Written before `failed` is set.
    std::string failedName;
    plat::DecodeLack failedLack;
    plat::ThreadHandle thread = nullptr;
};

namespace {

// Decodes trial `trial`'s stimulus; null (failure noted) when it cannot.
plat::BitmapHandle Decode(ImageStream& stream, int32_t trial) {
    std::string name;
    plat::DecodeLack lack;
    plat::BitmapHandle bitmap = nullptr;
    try {
        if (StimulusFileName(*stream.setup, stream.trials[trial].stimulus, &name)) bitmap = LoadImageFile(name.c_str(), &lack);
    } catch (const std::bad_alloc&) {
        lack.outOfMemory = true;
    }
    if (bitmap == nullptr) {
        stream.failedName = name;
        stream.failedLack = lack;
        stream.failed.store(true, std::memory_order_release);
    }
    return bitmap;
}

void DecoderEntry(void* raw) {
    ImageStream& stream = *static_cast<ImageStream*>(raw);
    // The run's threads come first: this one has a processor when they leave one idle.
    plat::SetCurrentThreadBackground();
    const uintptr_t decoder = plat::StartImageDecoder();
    for (int32_t trial = 0; trial < stream.trialCount; ++trial) {
        // Room: the trial that last used this slot has been handed back.
        // A ring between the checks and the sleep is kept by the waker: the sleep then ends at once.
        for (;;) {
            if (stream.ending.load(std::memory_order_acquire)) break;
            if (trial - stream.released.load(std::memory_order_acquire) < stream.slotCount) break;
            plat::SleepUntilWoken(stream.waker, plat::kNoDeadline);
        }
        if (stream.ending.load(std::memory_order_acquire)) break;
        plat::BitmapHandle& slot = stream.slots[static_cast<size_t>(trial % stream.slotCount)];
        plat::DeleteBitmap(slot);
        slot = nullptr;
        slot = Decode(stream, trial);
        if (slot == nullptr) break;
        stream.decoded.store(trial + 1, std::memory_order_release);
    }
    plat::StopImageDecoder(decoder);
}

}  // namespace

ImageStream* MakeImageStream(const Presenter& presenter, int32_t slots) {
    auto* stream = new (std::nothrow) ImageStream;
    if (stream == nullptr) return nullptr;
    stream->slots.reset(new (std::nothrow) plat::BitmapHandle[static_cast<size_t>(slots)]());
    stream->waker = stream->slots != nullptr ? plat::CreateWaker() : nullptr;
    if (stream->waker == nullptr) {
        delete stream;
        return nullptr;
    }
    stream->setup = &presenter.setup;
    stream->trials = presenter.trials;
    stream->trialCount = presenter.trialCount;
    stream->slotCount = slots;
    return stream;
}

bool StartImageStream(ImageStream& stream) {
    stream.thread = plat::StartThread(&DecoderEntry, &stream);
    return stream.thread != nullptr;
}

StreamState TakeStreamed(ImageStream& stream, int32_t trial, plat::BitmapHandle* bitmap) {
    if (stream.decoded.load(std::memory_order_acquire) > trial) {
        *bitmap = stream.slots[static_cast<size_t>(trial % stream.slotCount)];
        return StreamState::Ready;
    }
    return stream.failed.load(std::memory_order_acquire) ? StreamState::Failed : StreamState::NotYet;
}

void ReleaseStreamed(ImageStream& stream, int32_t trial) {
    stream.released.store(trial + 1, std::memory_order_release);
    plat::Wake(stream.waker);
}

void StreamFailure(const ImageStream& stream, std::string* name, plat::DecodeLack* lack) {
    if (!stream.failed.load(std::memory_order_acquire)) return;
    *name = stream.failedName;
    *lack = stream.failedLack;
}

int32_t StreamedTrials(const ImageStream& stream) { return stream.decoded.load(std::memory_order_acquire); }
bool StreamFailed(const ImageStream& stream) { return stream.failed.load(std::memory_order_acquire); }
int32_t StreamSlotCount(const ImageStream& stream) { return stream.slotCount; }

void EndImageStream(ImageStream* stream) {
    if (stream == nullptr) return;
    stream->ending.store(true, std::memory_order_release);
    plat::Wake(stream->waker);
    if (stream->thread != nullptr) plat::JoinThread(stream->thread);
    for (int32_t i = 0; i < stream->slotCount; ++i) plat::DeleteBitmap(stream->slots[static_cast<size_t>(i)]);
    plat::DeleteWaker(stream->waker);
    delete stream;
}
