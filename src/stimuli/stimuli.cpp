// Loads the run's images into bitmaps and builds and shuffles the trial table.
#include "stimuli/stimuli.h"

#include <algorithm>
#include <climits>
#include <new>

#include "model/texts.h"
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


bool LoadFixedImage(Presenter& presenter, const FixedImage& image) {
    const std::string& path = presenter.setup.*image.path;
    plat::BitmapHandle& bitmap = presenter.setup.*image.bitmap;
    bitmap = PathNamesFile(path) ? LoadImageFile(path.c_str()) : nullptr;
    if (bitmap != nullptr) return true;
    plat::ShowMessageBox(presenter.hwnd, image.failureText, text::kCaptionError, plat::BoxIcon::Warning);
    return false;
}

}  // namespace

// A NUL byte in the setup would cut the path short and open some other file: it names none.
bool PathNamesFile(const std::string& path) { return path.find('\0') == std::string::npos; }

plat::BitmapHandle LoadImageFile(const char* path) {
    // Transparent pixels show the system's button-face colour, not the experiment's background.
    return plat::DecodeImageFile(path, plat::ButtonFaceColor());
}

bool LoadGroupImages(ImageGroup& group, const std::string* condition, const char* failureText) {
    const int64_t count = GroupImageCount(group);
    if (count < 0) return false;  // refused by PrepareStimuli before anything is loaded
    group.imageCount = static_cast<int32_t>(count);
    group.images = new (std::nothrow) StimulusImage[static_cast<size_t>(count)];
    if (group.images == nullptr) {
        group.imageCount = 0;
        return false;
    }
    for (int32_t k = 0; k < group.imageCount; ++k) group.images[k].bitmap = nullptr;
    return WalkGroupImageNames(group, [&group, condition, failureText](int32_t k, const std::string* name, ImageNameRule) {
        StimulusImage& image = group.images[k];
        // A pattern we cannot format safely fails like a file that does not load.
        if (name != nullptr) image.bitmap = LoadImageFile(name->c_str());
        if (image.bitmap == nullptr) {
            plat::ShowMessageBox(nullptr, failureText, text::kCaptionError, plat::BoxIcon::Warning);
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
    presenter.practiceTrials = trials;
    presenter.practiceCount = static_cast<int32_t>(count);
    presenter.practiceRounds = rounds;
    return true;
}

bool PrepareStimuli(Presenter& presenter) {
    Setup& setup = presenter.setup;
    const bool loaded = WalkImageLoads(setup, ImageLoadSteps{
        [&presenter](const FixedImage& image) { return LoadFixedImage(presenter, image); },
        [] { return false; },  // start-up shows the data preparation error
        [](ImageGroup& group) { return LoadGroupImages(group, &group.condition, text::kTrialLoadFailed); },
        [](ImageGroup& group) { return LoadGroupImages(group, &group.condition, text::kPracticeLoadFailed); },
        [&presenter](const FixedImage& image) { return LoadFixedImage(presenter, image); },
    });
    if (!loaded) return false;
    setup.imageDC = plat::CreateCompatibleSurface(presenter.windowDC);
    plat::SelectBitmap(setup.imageDC, setup.titleBitmap);
    if (!BuildTrialTable(presenter)) return false;
    SeedRandom15(static_cast<uint32_t>(static_cast<uint64_t>(plat::CalendarSeconds())));
    if (setup.shuffle == 1) ShuffleTrialTable(presenter);
    return BuildPracticeTables(presenter);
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
