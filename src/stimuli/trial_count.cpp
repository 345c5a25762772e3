// The counts of a trial table and their limits, apart from the image loading, so that the report,
// which has no window or image decoder, counts a setup's trials as start-up does.
#include <climits>

#include "stimuli/stimuli.h"

int64_t GroupImageCount(const ImageGroup& group) {
    const int64_t count = static_cast<int64_t>(group.last) - group.first + 1;
    return count < 0 || count > INT32_MAX ? -1 : count;
}

int64_t TrialCountOf(const Setup& setup) {
    if (setup.repeat < 0) return -1;
    int64_t total = 0;
    for (const ImageGroup& group : setup.groups) {
        const int64_t count = GroupImageCount(group);
        if (count < 0) return -1;
        total += count;
        if (total > kMaxTrials) return -1;
    }
    const int64_t trials = total * setup.repeat;
    return trials > kMaxTrials ? -1 : trials;
}
