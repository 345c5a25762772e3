// The group images of start-up on every processor: a shared index of the next image in loading
// order, the lowest failure seen, and the kept bitmaps under one short lock.
#include "stimuli/image_loading.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "model/texts.h"
#include "stimuli/image_budget.h"

namespace {

struct Pool {
    Presenter& presenter;
    const LoadWatch& watch;
    // Loading order: the flat index of each group's first image, and the end.
    std::vector<int64_t> starts;
    int64_t total = 0;
    int64_t readyBefore = 0;
    int64_t shownTotal = 0;

    std::atomic<int64_t> next{0};
    std::atomic<int64_t> failedAt{INT64_MAX};
    std::atomic<int64_t> done{0};
    std::atomic<bool> stopped{false};

    // Under `lock`: what is kept and what it takes, and the lowest failure.
    std::mutex lock;
    int64_t keptBytes = 0;
    size_t kept = 0;  // group images kept
    int64_t largestBytes = 0;
    // Set under the lock; read without it to check rather than load once nothing is kept.
    std::atomic<bool> streamed{false};
    int64_t failure = INT64_MAX;
    std::string failedName;
    plat::DecodeLack failedLack;

    Pool(Presenter& p, const LoadWatch& w) : presenter(p), watch(w) {}
};

StimulusImage& EntryAt(Pool& pool, int64_t index) {
    const auto group = static_cast<size_t>(std::upper_bound(pool.starts.begin(), pool.starts.end(), index) -
                                           pool.starts.begin() - 1);
    return pool.presenter.setup.groups[group].images[index - pool.starts[group]];
}

void NoteFailure(Pool& pool, int64_t index, const std::string& name, const plat::DecodeLack& lack) {
    const std::lock_guard<std::mutex> held(pool.lock);
    if (index >= pool.failure) return;
    pool.failure = index;
    pool.failedName = name;
    pool.failedLack = lack;
    pool.failedAt.store(index, std::memory_order_relaxed);
}

// The decoded image is kept while the set stays within the budget; the one that takes it beyond
// lets go of every kept one (and of itself), so that a streamed set holds none.
void Keep(Pool& pool, StimulusImage& entry, plat::BitmapHandle bitmap) {
    int32_t width = 0;
    int32_t height = 0;
    plat::BitmapSize(bitmap, &width, &height);
    const int64_t bytes = plat::DecodedImageBytes(width, height);
    std::vector<plat::BitmapHandle> dropped;
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        pool.largestBytes = std::max(pool.largestBytes, bytes);
        if (!pool.streamed.load(std::memory_order_relaxed) && pool.keptBytes + bytes > pool.presenter.imageBudget.bytes) {
            // Room for every one already kept, taken before any is touched: no failure halfway.
            dropped.reserve(pool.kept + 1);
            pool.streamed.store(true, std::memory_order_relaxed);
            for (ImageGroup& group : pool.presenter.setup.groups) {
                for (int32_t k = 0; k < group.imageCount; ++k) {
                    if (group.images[k].bitmap == nullptr) continue;
                    dropped.push_back(group.images[k].bitmap);
                    group.images[k].bitmap = nullptr;
                }
            }
            pool.kept = 0;
        }
        if (pool.streamed.load(std::memory_order_relaxed)) {
            dropped.push_back(bitmap);
        } else {
            entry.bitmap = bitmap;
            pool.keptBytes += bytes;
            ++pool.kept;
        }
    }
    for (plat::BitmapHandle gone : dropped) plat::DeleteBitmap(gone);
}

// A streamed set keeps nothing: the rest of its images are only checked, which costs less.
bool Checked(Pool& pool, const std::string& name, plat::DecodeLack* lack) {
    int32_t width = 0;
    int32_t height = 0;
    if (!plat::CheckImageFile(name.c_str(), &width, &height, lack)) return false;
    const std::lock_guard<std::mutex> held(pool.lock);
    pool.largestBytes = std::max(pool.largestBytes, plat::DecodedImageBytes(width, height));
    return true;
}

// False when it failed (noted).
bool DecodeOne(Pool& pool, int64_t index) {
    StimulusImage& entry = EntryAt(pool, index);
    std::string name;
    plat::DecodeLack lack;
    plat::BitmapHandle bitmap = nullptr;
    try {
        // A pattern we cannot format safely fails like a file that does not load.
        const bool named = StimulusFileName(pool.presenter.setup, &entry, &name);
        if (named && pool.streamed.load(std::memory_order_relaxed)) {
            if (Checked(pool, name, &lack)) return true;
        } else if (named && (bitmap = LoadImageFile(name.c_str(), &lack)) != nullptr) {
            Keep(pool, entry, bitmap);
            return true;
        }
    } catch (const std::bad_alloc&) {
        // The name, or the room to let go of the kept images: the memory, whatever the image's size.
        if (bitmap != nullptr) plat::DeleteBitmap(bitmap);
        lack = plat::DecodeLack{true, lack.bytes};
    }
    NoteFailure(pool, index, name, lack);
    return false;
}

// One thread's share: the next image in loading order until none is left, one after a failure
// is reached, or the stop. The calling thread also tells the progress.
void Work(Pool& pool, bool calling) {
    for (;;) {
        if (pool.watch.stopped && pool.watch.stopped()) pool.stopped.store(true, std::memory_order_relaxed);
        if (pool.stopped.load(std::memory_order_relaxed)) return;
        const int64_t index = pool.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= pool.total || index > pool.failedAt.load(std::memory_order_relaxed)) return;
        DecodeOne(pool, index);
        const int64_t done = pool.done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (calling && pool.watch.progress) pool.watch.progress(pool.readyBefore + done, pool.shownTotal);
    }
}

void HelperEntry(void* raw) {
    Pool& pool = *static_cast<Pool*>(raw);
    // GDI+ is started on each thread that decodes.
    const uintptr_t decoder = plat::StartImageDecoder();
    Work(pool, false);
    plat::StopImageDecoder(decoder);
}

// The images from `from` on, on the budget's threads; true when every one loaded.
bool RunPool(Pool& pool, int64_t from, bool* helped) {
    pool.next.store(from, std::memory_order_relaxed);
    std::vector<plat::ThreadHandle> helpers;
    const int64_t wanted = std::min<int64_t>(pool.presenter.imageBudget.decoders, pool.total - from) - 1;
    helpers.reserve(static_cast<size_t>(std::max<int64_t>(wanted, 0)));
    for (int64_t i = 0; i < wanted; ++i) {
        // One that cannot be started leaves its share to the others.
        if (plat::ThreadHandle helper = plat::StartThread(&HelperEntry, &pool)) helpers.push_back(helper);
    }
    *helped = !helpers.empty();
    Work(pool, true);
    for (plat::ThreadHandle helper : helpers) plat::JoinThread(helper);
    return pool.failure == INT64_MAX;
}

// What other threads read after the failure is let go (and no longer counted as kept).
void ReleaseAfter(Pool& pool, int64_t failure) {
    for (int64_t index = failure + 1; index < pool.total; ++index) {
        StimulusImage& entry = EntryAt(pool, index);
        if (entry.bitmap == nullptr) continue;
        int32_t width = 0;
        int32_t height = 0;
        plat::BitmapSize(entry.bitmap, &width, &height);
        pool.keptBytes -= plat::DecodedImageBytes(width, height);
        --pool.kept;
        plat::DeleteBitmap(entry.bitmap);
        entry.bitmap = nullptr;
    }
}

// The groups after the failing image have no entries: as if start-up had stopped there.
void DropGroupsAfter(Pool& pool, int64_t failure) {
    std::vector<ImageGroup>& groups = pool.presenter.setup.groups;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (pool.starts[g] <= failure) continue;
        delete[] groups[g].images;
        groups[g].images = nullptr;
        groups[g].imageCount = 0;
    }
}

}  // namespace

bool LoadGroupImagesAtOnce(Presenter& presenter, int64_t fixedBytes, const LoadWatch& watch, int64_t readyBefore,
                           int64_t total, GroupLoad* out) {
    Pool pool(presenter, watch);
    pool.readyBefore = readyBefore;
    pool.shownTotal = total;
    pool.keptBytes = fixedBytes;
    for (const ImageGroup& group : presenter.setup.groups) {
        pool.starts.push_back(pool.total);
        pool.total += group.imageCount;
    }
    // More images than the system lets the program hold: streamed whatever their size.
    pool.streamed.store(StreamsImages(0, static_cast<int64_t>(std::size(FixedImages())) + pool.total, presenter.imageBudget),
                        std::memory_order_relaxed);
    int64_t from = 0;
    for (;;) {
        bool helped = false;
        if (RunPool(pool, from, &helped)) break;
        if (pool.stopped.load(std::memory_order_relaxed)) return false;
        const int64_t failure = pool.failure;
        ReleaseAfter(pool, failure);
        // Beside the other threads' decoding it may have lacked memory that it has alone.
        if (helped) {
            pool.failure = INT64_MAX;
            pool.failedAt.store(INT64_MAX, std::memory_order_relaxed);
            if (DecodeOne(pool, failure)) {
                from = failure + 1;
                continue;
            }
        }
        DropGroupsAfter(pool, failure);
        if (pool.failedLack.outOfMemory) {
            const std::string message = text::OutOfMemory(text::ImageNamed(pool.failedName), pool.failedLack.bytes);
            plat::ShowMessageBox(nullptr, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
        } else {
            plat::ShowMessageBox(nullptr, text::kTrialLoadFailed, text::kCaptionError, plat::BoxIcon::Warning);
        }
        return false;
    }
    if (pool.stopped.load(std::memory_order_relaxed)) return false;
    out->streamed = pool.streamed.load(std::memory_order_relaxed);
    out->largestBytes = pool.largestBytes;
    return true;
}
