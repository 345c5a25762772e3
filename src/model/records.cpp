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

bool MakeTimingLog(TimingLog& log, int32_t trialCount, int64_t sessionScreens) {
    ReleaseTimingLog(log);
    const int64_t count = 2 + int64_t{3} * trialCount + sessionScreens;
    if (trialCount < 0 || sessionScreens < 0 || count > INT32_MAX) return false;
    log.screens = new (std::nothrow) ScreenTiming[static_cast<size_t>(count)];
    if (log.screens == nullptr) return false;
    log.screenCount = static_cast<int32_t>(count);
    // A run without a session's screens shows them in this order.
    for (int32_t s = 1; sessionScreens == 0 && s + 1 < log.screenCount; ++s) {
        log.screens[s].kind = static_cast<ScreenKind>(static_cast<int>(ScreenKind::Blank) + (s - 1) % 3);
        log.screens[s].trial = (s - 1) / 3 + 1;
    }
    if (sessionScreens == 0) log.screens[log.screenCount - 1].kind = ScreenKind::End;
    log.laidOut = sessionScreens == 0;
    log.noted = false;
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
    for (plat::BitmapHandle* bitmap : {&setup.titleBitmap, &setup.blankBitmap, &setup.fixBitmap, &setup.correctBitmap,
                                       &setup.wrongBitmap, &setup.slowBitmap, &setup.breakBitmap}) {
        if (*bitmap != nullptr) {
            plat::DeleteBitmap(*bitmap);
            *bitmap = nullptr;
        }
    }
    setup.fixMs.clear();
    setup.fixMs.shrink_to_fit();
    for (std::vector<ImageGroup>* groups : {&setup.groups, &setup.practiceGroups}) {
        for (ImageGroup& group : *groups) ReleaseImageGroup(group);
        groups->clear();
        groups->shrink_to_fit();
    }
    setup.titleImagePath.clear();
    setup.blankImagePath.clear();
    setup.fixImagePath.clear();
    setup.label.clear();
    for (std::string* path : {&setup.correctImagePath, &setup.wrongImagePath, &setup.slowImagePath, &setup.breakImagePath})
        path->clear();
}
