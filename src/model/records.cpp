// Release of the run records: every owned handle that is set, once.
#include "model/records.h"

#include <climits>
#include <new>

void ReleaseStimulusImage(StimulusImage& image) {
    if (image.bitmap != nullptr) {
        plat::DeleteBitmap(image.bitmap);
        image.bitmap = nullptr;
    }
}

void ReleaseImageGroup(ImageGroup& group) {
    if (group.images != nullptr) {
        for (int32_t i = 0; i < group.imageCount; ++i) ReleaseStimulusImage(group.images[i]);
        delete[] group.images;
        group.images = nullptr;
    }
    group.condition.clear();
    group.name.clear();
    group.pattern.clear();
}

bool MakeTimingLog(TimingLog& log, int32_t trialCount) {
    ReleaseTimingLog(log);
    const int64_t count = 2 + int64_t{3} * trialCount;
    if (trialCount < 0 || count > INT32_MAX) return false;
    log.screens = new (std::nothrow) ScreenTiming[static_cast<size_t>(count)];
    if (log.screens == nullptr) return false;
    log.screenCount = static_cast<int32_t>(count);
    log.frequency = plat::CounterFrequency();
    log.flips = 0;
    log.awaitingOnset.store(-1, std::memory_order_relaxed);
    log.unlockedFrom = -1;
    return true;
}

void ReleaseTimingLog(TimingLog& log) {
    delete[] log.screens;
    log.screens = nullptr;
    log.screenCount = 0;
}

void ReleaseSetup(Setup& setup) {
    if (setup.imageDC != nullptr) {
        plat::DeleteSurface(setup.imageDC);
        setup.imageDC = nullptr;
    }
    for (plat::BitmapHandle* bitmap : {&setup.titleBitmap, &setup.blankBitmap, &setup.fixBitmap}) {
        if (*bitmap != nullptr) {
            plat::DeleteBitmap(*bitmap);
            *bitmap = nullptr;
        }
    }
    setup.fixMs.clear();
    setup.fixMs.shrink_to_fit();
    for (ImageGroup& group : setup.groups) ReleaseImageGroup(group);
    setup.groups.clear();
    setup.groups.shrink_to_fit();
    setup.titleImagePath.clear();
    setup.blankImagePath.clear();
    setup.fixImagePath.clear();
    setup.label.clear();
}
