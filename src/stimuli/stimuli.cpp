// Loads the run's images into bitmaps and builds and shuffles the trial table.
#include "stimuli/stimuli.h"

#include <algorithm>
#include <climits>
#include <new>

#include "model/texts.h"
#include "stimuli/image_budget.h"
#include "stimuli/image_loading.h"
#include "stimuli/image_stream.h"
#include "stimuli/random15.h"

namespace {

const FixedImage kFixedImages[] = {
    {&Setup::titleImagePath, &Setup::titleBitmap, text::kTitleLoadFailed},
    {&Setup::blankImagePath, &Setup::blankBitmap, text::kBlankLoadFailed},
    {&Setup::fixImagePath, &Setup::fixBitmap, text::kFixLoadFailed},
};

const FixedImage kSessionImages[] = {
    {&Setup::correctImagePath, &Setup::correctBitmap, text::kFeedbackLoadFailed},
    {&Setup::wrongImagePath, &Setup::wrongBitmap, text::kFeedbackLoadFailed},
    {&Setup::slowImagePath, &Setup::slowBitmap, text::kFeedbackLoadFailed},
    {&Setup::breakImagePath, &Setup::breakBitmap, text::kBreakLoadFailed},
};

// The table of `count` trials in fill order: repeat x every image of the groups.
void FillTrials(Trial* trials, int64_t count, std::vector<ImageGroup>& groups, int32_t repeat) {
    int64_t i = 0;
    // Groups without images fill nothing, however large the repeat: do not walk its 2^31 rounds.
    for (int32_t r = 0; count > 0 && r < repeat; ++r) {
        for (ImageGroup& group : groups) {
            for (int32_t k = 0; k < group.imageCount; ++k) trials[i++].stimulus = &group.images[k];
        }
    }
}

void ShowOutOfMemory(plat::WindowHandle owner, const std::string& what, int64_t bytes) {
    const std::string message = text::OutOfMemory(what, bytes);
    plat::ShowMessageBox(owner, message.c_str(), text::kCaptionError, plat::BoxIcon::Warning);
}

bool LoadFixedImage(Presenter& presenter, const FixedImage& image, int64_t* bytes) {
    const std::string& path = presenter.setup.*image.path;
    plat::BitmapHandle& bitmap = presenter.setup.*image.bitmap;
    plat::DecodeLack lack;
    bitmap = PathNamesFile(path) ? LoadImageFile(path.c_str(), &lack) : nullptr;
    if (bitmap != nullptr) {
        int32_t width = 0;
        int32_t height = 0;
        plat::BitmapSize(bitmap, &width, &height);
        *bytes += plat::DecodedImageBytes(width, height);
        return true;
    }
    if (lack.outOfMemory) {
        ShowOutOfMemory(presenter.hwnd, text::ImageNamed(path), lack.bytes);
    } else {
        plat::ShowMessageBox(presenter.hwnd, image.failureText, text::kCaptionError, plat::BoxIcon::Warning);
    }
    return false;
}

// The group's image entries, none loaded yet; false (said) when they cannot be had.
bool AllocateGroupImages(ImageGroup& group) {
    const int64_t count = GroupImageCount(group);
    if (count < 0) return false;  // refused by PrepareStimuli before anything is loaded
    group.images = new (std::nothrow) StimulusImage[static_cast<size_t>(count)];
    if (group.images == nullptr) {
        ShowOutOfMemory(nullptr, text::kMemoryImageList, count * static_cast<int64_t>(sizeof(StimulusImage)));
        return false;
    }
    group.imageCount = static_cast<int32_t>(count);
    for (int32_t k = 0; k < group.imageCount; ++k) group.images[k] = StimulusImage{nullptr, &group.condition, group.side};
    return true;
}

bool Stopped(const LoadWatch& watch) { return watch.stopped && watch.stopped(); }

}  // namespace

// A NUL byte in the setup would cut the path short and open some other file: it names none.
bool PathNamesFile(const std::string& path) { return path.find('\0') == std::string::npos; }

plat::BitmapHandle LoadImageFile(const char* path, plat::DecodeLack* lack) {
    // Transparent pixels show the system's button-face colour, not the experiment's background.
    return plat::DecodeImageFile(path, plat::ButtonFaceColor(), lack);
}

bool LoadGroupImages(ImageGroup& group, const std::string* condition, const char* failureText) {
    if (!AllocateGroupImages(group)) return false;
    return WalkGroupImageNames(group, [&group, condition, failureText](int32_t k, const std::string* name, ImageNameRule) {
        StimulusImage& image = group.images[k];
        plat::DecodeLack lack;
        // A pattern we cannot format safely fails like a file that does not load.
        if (name != nullptr) image.bitmap = LoadImageFile(name->c_str(), &lack);
        if (image.bitmap == nullptr) {
            if (lack.outOfMemory) {
                ShowOutOfMemory(nullptr, text::ImageNamed(*name), lack.bytes);
            } else {
                plat::ShowMessageBox(nullptr, failureText, text::kCaptionError, plat::BoxIcon::Warning);
            }
            return false;
        }
        image.condition = condition;
        image.side = group.side;
        return true;
    });
}

bool BuildTrialTable(Presenter& presenter) {
    const int64_t count = TrialCountOf(presenter.setup);
    if (count < 0) return false;
    Trial* trials = new (std::nothrow) Trial[static_cast<size_t>(count)];
    if (trials == nullptr) return false;
    FillTrials(trials, count, presenter.setup.groups, presenter.setup.repeat);
    presenter.trials = trials;
    presenter.trialCount = static_cast<int32_t>(count);
    return true;
}

void ShuffleTrialTable(Presenter& presenter) { ShuffleTrials(presenter.trials, presenter.trialCount); }

void ShuffleTrials(Trial* trials, int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        const int32_t r = Random15();
        const auto k = static_cast<int32_t>(r / 32768.0 * count);
        StimulusImage* held = trials[j].stimulus;
        trials[j].stimulus = trials[k].stimulus;
        trials[k].stimulus = held;
    }
}

bool BuildPracticeTables(Presenter& presenter) {
    Setup& setup = presenter.setup;
    const int64_t count = PracticeCountOf(setup);
    if (count < 0) return false;
    const int32_t rounds = PracticeRoundsOf(setup);
    presenter.practiceCount = 0;
    presenter.practiceRounds = 0;
    if (count == 0) return true;
    Trial* trials = new (std::nothrow) Trial[static_cast<size_t>(count * rounds)];
    if (trials == nullptr) return false;
    for (int32_t round = 0; round < rounds; ++round) {
        Trial* table = trials + count * round;
        FillTrials(table, count, setup.practiceGroups, setup.practiceRepeat);
        if (setup.shuffle == 1) ShuffleTrials(table, static_cast<int32_t>(count));
    }
    // Drawn now, after the shuffles, so that the main block's are the same sequence as without practice.
    for (int64_t i = 0; i < count * rounds; ++i) trials[i].fixMs = ChooseFixationMs(setup.fixMs);
    presenter.practiceTrials = trials;
    presenter.practiceCount = static_cast<int32_t>(count);
    presenter.practiceRounds = rounds;
    return true;
}

int64_t ImageCountOf(const Setup& setup) {
    int64_t count = static_cast<int64_t>(std::size(kFixedImages));
    if (TrialCountOf(setup) < 0 || PracticeCountOf(setup) < 0) return count;
    for (const ImageGroup& group : setup.groups) count += GroupImageCount(group);
    for (const ImageGroup& group : setup.practiceGroups) count += GroupImageCount(group);
    for (const FixedImage& image : kSessionImages) count += (setup.*image.path).empty() ? 0 : 1;
    return count;
}

bool PrepareStimuli(Presenter& presenter, const LoadWatch& watch) {
    Setup& setup = presenter.setup;
    const int64_t total = ImageCountOf(setup);
    int64_t ready = 0;
    int64_t fixedBytes = 0;
    std::vector<ImageGroup*> practice;
    std::vector<const FixedImage*> session;
    // Title, blank and fixation first, in their order, each stopping start-up with its own message.
    const bool walked = WalkImageLoads(setup, ImageLoadSteps{
        [&](const FixedImage& image) {
            if (Stopped(watch) || !LoadFixedImage(presenter, image, &fixedBytes)) return false;
            if (watch.progress) watch.progress(++ready, total);
            return true;
        },
        [] { return false; },  // start-up shows the data preparation error
        [](ImageGroup& group) { return AllocateGroupImages(group); },
        // The practice's and the session's images are read after the groups', in this order, so
        // that the first failure in loading order is still the one reported.
        [&](ImageGroup& group) {
            practice.push_back(&group);
            return true;
        },
        [&](const FixedImage& image) {
            session.push_back(&image);
            return true;
        },
    });
    if (!walked) return false;
    GroupLoad groups;
    if (!LoadGroupImagesAtOnce(presenter, fixedBytes, watch, ready, total, &groups)) return false;
    ready = static_cast<int64_t>(std::size(kFixedImages)) + ImagesOf(setup.groups);
    // A practice set is a few images: one thread, and kept whatever the budget.
    for (ImageGroup* group : practice) {
        if (Stopped(watch) || !LoadGroupImages(*group, &group->condition, text::kPracticeLoadFailed)) return false;
        ready += group->imageCount;
        if (watch.progress) watch.progress(ready, total);
    }
    int64_t sessionBytes = 0;
    for (const FixedImage* image : session) {
        if (Stopped(watch) || !LoadFixedImage(presenter, *image, &sessionBytes)) return false;
        if (watch.progress) watch.progress(++ready, total);
    }
    // Compatible with the screen, not made from the window's surface: this runs on the worker while
    // the window thread may be painting through that surface, and some systems (Wine) refuse a
    // surface another thread is using at that moment.
    setup.imageDC = plat::CreateCompatibleSurface(nullptr);
    if (setup.imageDC == nullptr) {
        ShowOutOfMemory(nullptr, text::kMemoryScreenBuffers, 0);
        return false;
    }
    plat::SelectBitmap(setup.imageDC, setup.titleBitmap);
    if (!BuildTrialTable(presenter)) {
        // The counts were taken before any group image was read: it is the memory.
        ShowOutOfMemory(nullptr, text::kMemoryTrialTable, TrialCountOf(setup) * static_cast<int64_t>(sizeof(Trial)));
        return false;
    }
    // The shuffles and the practice's fixations draw from this thread's generator, whose sequence
    // the main block's fixations follow from the start: it gets its state back.
    const uint32_t generator = Random15State();
    SeedRandom15(static_cast<uint32_t>(static_cast<uint64_t>(plat::CalendarSeconds())));
    if (setup.shuffle == 1) ShuffleTrialTable(presenter);
    const bool practiceBuilt = BuildPracticeTables(presenter);
    SeedRandom15(generator);
    if (!practiceBuilt) return false;
    if (groups.streamed) {
        presenter.stream = MakeImageStream(presenter, StreamSlots(groups.largestBytes, presenter.imageBudget));
        if (presenter.stream == nullptr) {
            ShowOutOfMemory(nullptr, text::kMemoryPreparation, 0);
            return false;
        }
    }
    return true;
}

bool StimulusFileName(const Setup& setup, const StimulusImage* image, std::string* name) {
    for (const ImageGroup& group : setup.groups) {
        if (group.images == nullptr || image < group.images || image >= group.images + group.imageCount) continue;
        ImageNameRule broken = ImageNameRule::None;
        return FormatImageName(group.pattern, group.first + static_cast<int32_t>(image - group.images), name, &broken);
    }
    return false;
}

std::span<const FixedImage> FixedImages() { return kFixedImages; }
std::span<const FixedImage> SessionImages() { return kSessionImages; }

bool WalkImageLoads(Setup& setup, const ImageLoadSteps& steps) {
    for (const FixedImage& image : kFixedImages) {
        if (!steps.fixedImage(image)) return false;
    }
    // Counts that cannot make a table are refused before any group image is read.
    if ((TrialCountOf(setup) < 0 || PracticeCountOf(setup) < 0) && !steps.countsRefused()) return false;
    for (ImageGroup& group : setup.groups) {
        if (!steps.group(group)) return false;
    }
    for (ImageGroup& group : setup.practiceGroups) {
        if (!steps.practiceGroup(group)) return false;
    }
    for (const FixedImage& image : kSessionImages) {
        if (!(setup.*image.path).empty() && !steps.sessionImage(image)) return false;
    }
    return true;
}

bool WalkGroupImageNames(const ImageGroup& group,
                         const std::function<bool(int32_t index, const std::string* name, ImageNameRule broken)>& image) {
    const int64_t count = GroupImageCount(group);
    for (int32_t k = 0; k < count; ++k) {
        std::string name;
        ImageNameRule broken = ImageNameRule::None;
        const bool named = FormatImageName(group.pattern, group.first + k, &name, &broken);
        if (!image(k, named ? &name : nullptr, broken)) return false;
    }
    return true;
}
