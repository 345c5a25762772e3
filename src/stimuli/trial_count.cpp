// The counts of a setup: images per group and trials of the run, for the program, its check and
// its report (which has no backend: nothing here touches an image).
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
