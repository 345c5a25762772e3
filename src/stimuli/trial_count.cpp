// The counts of a trial table and their limits, apart from the image loading, so that the report,
// which has no window or image decoder, counts a setup's trials as start-up does.
#include <algorithm>
#include <climits>

#include "stimuli/stimuli.h"

// Adds the groups one at a time and stops at the first bad count or as soon as the sum passes
// kMaxTrials, so the sum stays within int64 range.
int64_t ImagesOf(const std::vector<ImageGroup>& groups) {
    int64_t total = 0;
    for (const ImageGroup& group : groups) {
        const int64_t count = GroupImageCount(group);
        if (count < 0) return -1;
        total += count;
        if (total > kMaxTrials) return -1;
    }
    return total;
}

// Subtracts in 64 bits. For example, first 1 and last 5 give 5, and last one below first gives 0.
// Anything lower gives -1.
int64_t GroupImageCount(const ImageGroup& group) {
    const int64_t count = static_cast<int64_t>(group.last) - group.first + 1;
    return count < 0 || count > INT32_MAX ? -1 : count;
}

int64_t TrialCountOf(const Setup& setup) {
    if (setup.repeat < 0) return -1;
    const int64_t total = ImagesOf(setup.groups);
    if (total < 0) return -1;
    // For example, 10 images repeated 3 times give 30 trials.
    const int64_t trials = total * setup.repeat;
    return trials > kMaxTrials ? -1 : trials;
}

int32_t PracticeRoundsOf(const Setup& setup) {
    return setup.practiceCriterion > 0 ? std::max(setup.practiceMaxRounds, 1) : 1;
}

int64_t PracticeCountOf(const Setup& setup) {
    if (setup.practiceRepeat < 0) return -1;
    const int64_t total = ImagesOf(setup.practiceGroups);
    if (total < 0) return -1;
    const int64_t trials = total * setup.practiceRepeat;
    // Checked for one round and for all rounds together. For example, 2,000,000 trials per round
    // over 6 rounds makes 12,000,000, which is refused.
    return trials > kMaxTrials || trials * PracticeRoundsOf(setup) > kMaxTrials ? -1 : trials;
}

int64_t SessionScreensOf(const Setup& setup, int32_t trialCount, int32_t practiceCount) {
    int64_t screens = setup.askParticipant == 1 ? 2 : 0;
    if (practiceCount > 0) {
        const int64_t rounds = PracticeRoundsOf(setup);
        // Two rounds of 5 trials give 40 trial screens, 1 screen between the rounds and 1 for the
        // main block's start, 42 in all.
        screens += rounds * practiceCount * 4 + (rounds - 1) + 1;
    }
    if (setup.feedback == 1) screens += trialCount;
    screens += static_cast<int64_t>(BreakPlaces(setup, trialCount).size());
    return screens;
}

std::vector<int32_t> BreakPlaces(const Setup& setup, int64_t trialCount) {
    std::vector<int32_t> places;
    if (setup.breakEvery <= 0) return places;
    // With breakEvery 10, 25 trials give rests after 10 and 20, while 20 trials give a rest after
    // 10 only.
    for (int64_t after = setup.breakEvery; after < trialCount; after += setup.breakEvery) {
        places.push_back(static_cast<int32_t>(after));
    }
    return places;
}
