// The check's part on memory and start-up: what the images take decoded, whether the program loads
// them before the title or streams them during the run (the program's own budget and rule), how
// long start-up will take here, and whether a streamed stimulus could come late.
#include <algorithm>
#include <cstdint>
#include <string>

#include "check/check.h"
#include "stimuli/image_budget.h"
#include "stimuli/stimuli.h"

namespace setup_check {

namespace {

std::string Megabytes(int64_t bytes) {
    const int64_t tenths = (bytes * 10 + (int64_t{1} << 19)) >> 20;
    return Num(tenths / 10) + "." + Num(tenths % 10) + " MB";
}

std::string Seconds(int64_t us) {
    const int64_t tenths = (us + 50000) / 100000;
    return Num(tenths / 10) + "." + Num(tenths % 10) + " s";
}

}  // namespace

void Check::ReportMemory() {
    Heading("Memory and start-up");
    if (firstFailure != SIZE_MAX || countsRefused) {
        Say("(not judged: the program does not get past its images)");
        return;
    }
    // The budget and the streaming are the main block's: title, blank, fixation and the groups. The
    // practice's and the session's images are read after them on one thread and always kept.
    int64_t bytes = 0;
    int64_t largestStimulus = 0;
    int64_t groupDecodeUs = 0;
    int64_t fixedDecodeUs = 0;
    int64_t stimuli = 0;
    int64_t images = 0;
    int64_t sessionBytes = 0;
    int64_t sessionImages = 0;
    for (const ImageStep& step : steps) {
        const int64_t size = plat::DecodedImageBytes(step.facts->width, step.facts->height);
        if (step.session) {
            sessionBytes += size;
            ++sessionImages;
            fixedDecodeUs += step.facts->decodeUs;
            continue;
        }
        bytes += size;
        ++images;
        if (step.group == SIZE_MAX) {
            fixedDecodeUs += step.facts->decodeUs;
            continue;
        }
        ++stimuli;
        largestStimulus = std::max(largestStimulus, size);
        groupDecodeUs += step.facts->decodeUs;
    }
    Say("Decoded, the " + Plural(images, "image takes", "images take") + " " + Megabytes(bytes) +
        " (title, blank, fixation and " + Plural(stimuli, "group image", "group images") + ")");
    if (sessionImages > 0) {
        Say("Besides, the practice's and the session's " + Plural(sessionImages, "image takes", "images take") + " " +
            Megabytes(sessionBytes) + ", kept for the whole run whatever the budget");
    }

    const int64_t physical = plat::PhysicalMemoryBytes();
    const int64_t limit = plat::ProcessMemoryLimitBytes();
    const ImageBudget budget = MachineImageBudget();
    std::string rule = "a quarter of its " + (physical > 0 ? Megabytes(physical) : std::string("(unknown)")) + " memory";
    if (limit > 0) rule += " and of the process's limit of " + Megabytes(limit);
    rule += ", at most " + Megabytes(kImageBudgetCap);
    std::string held = budget.bitmaps < INT64_MAX ? ", and at most " + Num(budget.bitmaps) + " images at once (the system's limit on bitmaps)" : std::string();
    Say("This machine's budget for them: " + Megabytes(budget.bytes) + " (" + rule + ")" + held);

    const bool streamed = StreamsImages(bytes, images, budget);
    const int32_t slots = StreamSlots(largestStimulus, budget);
    if (streamed) {
        Say("-> STREAMED: beyond the budget, so no group image is kept; each stimulus is decoded during the run, at most " +
            Num(slots) + " trials ahead of its screen (at most " + Megabytes(slots * largestStimulus) +
            "), by a thread of its own");
    } else {
        Say("-> loaded before the title, every image kept for the whole run");
    }

    // The program decodes the group images on every processor, and a streamed set's first trials
    // before the title.
    const int64_t threads = std::max<int64_t>(1, std::min<int64_t>(budget.decoders, stimuli));
    const int64_t meanUs = stimuli > 0 ? groupDecodeUs / stimuli : 0;
    int64_t startUs = fixedDecodeUs + groupDecodeUs / threads;
    if (streamed) startUs += std::min<int64_t>(slots, trials) * meanUs;
    Say("Start-up: about " + Seconds(startUs) + " here before the title (decoding took " + Seconds(fixedDecodeUs + groupDecodeUs) +
        " on one thread in this check; the program decodes on " + Plural(threads, "thread", "threads") +
        " at once" + (streamed ? ", and then the first trials' stimuli" : "") + "); its progress is on the screen meanwhile");
    if (!streamed || trials == 0) return;

    // A trial leaves its stimulus's decoder at least the blank and the shortest fixation.
    const std::vector<int32_t>& fixMs = presenter.setup.fixMs;
    const int64_t shortestFix = fixMs.empty() ? 0 : std::max(0, *std::min_element(fixMs.begin(), fixMs.end()));
    const int64_t leftUs = (std::max(presenter.setup.blankMs, 0) + shortestFix) * 1000;
    if (meanUs <= leftUs) {
        Say("Decoding a stimulus takes " + Num((meanUs + 500) / 1000) + " ms on average here, within the " +
            Num(leftUs / 1000) + " ms that a trial leaves before its stimulus (blankms and the shortest fixms)");
        return;
    }
    ++warnings;
    Say("LATE STIMULI LIKELY: decoding a stimulus takes " + Num((meanUs + 500) / 1000) +
        " ms on average here, more than the " + Num(leftUs / 1000) +
        " ms a trial may leave before its stimulus (blankms and the shortest fixms, when answers come at once); the " +
        Num(slots) + " decoded ahead are used up, and then a stimulus is shown when it is ready: the screen before it " +
        "stands longer, as the timing log shows. Lengthen blankms or fixms, or use smaller or faster-decoding images (PNG "
        "of less detail, JPEG)");
}

}  // namespace setup_check
