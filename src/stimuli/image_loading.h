// Start-up's group images, decoded by several threads at once in loading order, and kept while
// the set stays within the budget.
#pragma once

#include <cstdint>

#include "model/records.h"
#include "stimuli/stimuli.h"

// What the loading found out about the set.
struct GroupLoad {
    bool streamed = false;     // beyond the budget: no group image is kept
    int64_t largestBytes = 0;  // the largest group image's decoded size
};

// Decodes every group image (their entries made already) on presenter.imageBudget.decoders
// threads, the calling thread among them, each taking the next image in loading order. They are
// kept as long as the set, with the title, blank and fixation's `fixedBytes`, stays within the
// budget; once it does not, every kept one is let go and the rest are only decoded and let go.
// A failure ends it as start-up's one-by-one loading did: the first failing image in loading order
// is reported (tried again alone first, since the others' memory may be what it lacked), nothing
// after it is kept and the groups after it have no entries. watch.progress hears ready counts
// from readyBefore on. False after a failure (said) or a stop (not said).
bool LoadGroupImagesAtOnce(Presenter& presenter, int64_t fixedBytes, const LoadWatch& watch, int64_t readyBefore,
                           int64_t total, GroupLoad* out);
