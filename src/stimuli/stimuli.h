// Loads the images named in the setup into bitmaps and builds the trial table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "model/records.h"
#include "stimuli/image_name.h"

// The most trials (and group images) a run may have. Far beyond any real experiment, it keeps the
// outcome of an absurd repeat or image range the same on every machine, whatever its memory:
// the data preparation error, before anything is allocated.
inline constexpr int64_t kMaxTrials = 10'000'000;

// One file to one bitmap over the system's button-face colour; null when missing or undecodable.
plat::BitmapHandle LoadImageFile(const char* path);

// The numbered images of one group; false after a load failure, which it reports itself with
// `failureText`.
bool LoadGroupImages(ImageGroup& group, const std::string* condition, const char* failureText);

// Title, blank and fixation images, every group's images, imageDC and the trial table,
// shuffled when the setup asks. False after any failure, each reported when it returns.
bool PrepareStimuli(Presenter& presenter);

// Allocates the table for repeat x total entries in fill order; false (nothing allocated)
// when the counts are negative, exceed kMaxTrials or cannot be allocated.
bool BuildTrialTable(Presenter& presenter);

// Exchanges every position with one drawn from the calling thread's Random15.
void ShuffleTrialTable(Presenter& presenter);
void ShuffleTrials(Trial* trials, int32_t count);

// The practice block: a table for each round the criterion may ask for, each in the fill order of
// the main table (practiceRepeat x the practice groups' images), shuffled as the main table is,
// with the calling thread's Random15 after the main table's shuffle. False (nothing allocated)
// when the counts are refused.
bool BuildPracticeTables(Presenter& presenter);

// ---- Start-up's loading order, which the setup check follows too ---------------------

// One of the three images loaded before any group, with the message shown when it fails.
struct FixedImage {
    std::string Setup::*path;
    plat::BitmapHandle Setup::*bitmap;
    const char* failureText;
};
// Title, blank and fixation image, in loading order.
std::span<const FixedImage> FixedImages();
// The session's images (feedback, rest), loaded after every group when the setup names them.
std::span<const FixedImage> SessionImages();

// False when a setup path can name no file: a NUL byte would cut it short and open another one.
bool PathNamesFile(const std::string& path);

// The number of images a group names, or -1 when first and last describe no valid count.
int64_t GroupImageCount(const ImageGroup& group);
// The images of all the groups, or -1 when a group's count is invalid or they pass kMaxTrials.
int64_t ImagesOf(const std::vector<ImageGroup>& groups);
// repeat x the images of all groups, or -1 when start-up refuses the counts (negative, or more
// than kMaxTrials) before any group image is read.
int64_t TrialCountOf(const Setup& setup);
// The rounds a practice block may take: practiceMaxRounds (at least 1) with a criterion, else 1.
int32_t PracticeRoundsOf(const Setup& setup);
// The trials of one practice round (practiceRepeat x the practice groups' images); -1 when the
// counts are refused: negative, or more than kMaxTrials in all the rounds together.
int64_t PracticeCountOf(const Setup& setup);
// The most screens a run's session adds to the title, 3 per main trial and the end (for the timing
// log): the id prompt and its second screen, every practice round's 4 screens per trial, the
// screens between rounds, the main block's start, feedback and breaks. 0 without a session.
int64_t SessionScreensOf(const Setup& setup, int32_t trialCount, int32_t practiceCount);
// The main trials after which a rest comes (from 1, in order): every breakEvery-th, not the last.
std::vector<int32_t> BreakPlaces(const Setup& setup, int64_t trialCount);

// Each step returns false to end the walk, as start-up does at its first failure.
struct ImageLoadSteps {
    std::function<bool(const FixedImage& image)> fixedImage;  // title, blank, fixation in turn
    std::function<bool()> countsRefused;                      // TrialCountOf or PracticeCountOf is -1
    std::function<bool(ImageGroup& group)> group;             // every group in list order
    std::function<bool(ImageGroup& group)> practiceGroup;     // then every practice group
    std::function<bool(const FixedImage& image)> sessionImage;  // then each session image named
};
// Walks start-up's loading order; true when no step ended it.
bool WalkImageLoads(Setup& setup, const ImageLoadSteps& steps);

// A group's images in loading order: each entry index (image number first + index) with its
// file name, or with null and the rule the pattern breaks. True when `image` never ended it.
bool WalkGroupImageNames(const ImageGroup& group,
                         const std::function<bool(int32_t index, const std::string* name, ImageNameRule broken)>& image);
