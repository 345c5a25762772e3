// Release of the run records: every owned handle that is set, once.
#include "model/records.h"

// The handle is cleared after deletion, so a second call does nothing.
void ReleaseStimulusImage(StimulusImage& image) {
    if (image.bitmap != nullptr) {
        plat::DeleteBitmap(image.bitmap);
        image.bitmap = nullptr;
    }
}

void ReleaseImageGroup(ImageGroup& group) {
    if (group.images != nullptr) {
        // imageCount must match the array's length; each bitmap is freed before the array that
        // holds it.
        for (int32_t i = 0; i < group.imageCount; ++i) ReleaseStimulusImage(group.images[i]);
        // Copies of a group share this array, so only one copy may be released once images is set.
        delete[] group.images;
        group.images = nullptr;
    }
    group.condition.clear();
    group.name.clear();
    group.pattern.clear();
}

void ReleaseSetup(Setup& setup) {
    if (setup.imageDC != nullptr) {
        plat::DeleteSurface(setup.imageDC);
        setup.imageDC = nullptr;
    }
    // Each bitmap field is taken by address so that it can be set back to null in place.
    for (plat::BitmapHandle* bitmap : {&setup.titleBitmap, &setup.blankBitmap, &setup.fixBitmap, &setup.correctBitmap,
                                       &setup.wrongBitmap, &setup.slowBitmap, &setup.breakBitmap}) {
        if (*bitmap != nullptr) {
            plat::DeleteBitmap(*bitmap);
            *bitmap = nullptr;
        }
    }
    setup.fixMs.clear();
    // shrink_to_fit also returns the vector's capacity, not just its elements.
    setup.fixMs.shrink_to_fit();
    // practiceGroups are released the same way as groups, each group's images first, then the
    // vector's storage.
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
