// The check's last part: the verdict, the messages the program shows at start-up in their order,
// whether a run follows, and the exit code.
#include <string>
#include <vector>

#include "check/check.h"
#include "check/setup_check.h"
#include "model/texts.h"
#include "stimuli/stimuli.h"

namespace setup_check {

int Check::ReportVerdict(bool saveFails) {
    Heading("Verdict");
    std::vector<Box> boxes;
    // Start-up: the setup, then the images; a failed preparation ends with its own message.
    if (!accepted) boxes.push_back({text::kSetupError, text::kCaptionErrorAscii, "no accepted imageGroup line"});
    const bool prepared = firstFailure == SIZE_MAX && !countsRefused;
    if (firstFailure != SIZE_MAX) {
        const ImageStep& step = steps[firstFailure];
        boxes.push_back({step.failureText, text::kCaptionError, "the " + step.role + " does not load"});
    }
    if (!prepared) {
        boxes.push_back({text::kDataPreparationError, text::kCaptionErrorAscii,
                         firstFailure == SIZE_MAX ? "the counts cannot make a trial table" : "an image did not load"});
    }
    // The marker port opens last of start-up; one that does not open stops the run.
    const bool marked = !prepared || markerPortMessage.empty();
    if (!marked) boxes.push_back({markerPortMessage.c_str(), text::kCaptionError, "the marker port does not open now"});
    // Then the worker, before the title: the one message of a locked run without refresh timing.
    const bool noRefresh = prepared && marked && presenter.setup.syncToRefresh == 1 && !noRefreshWhy.empty();
    if (noRefresh) {
        boxes.push_back({text::kNoRefreshTiming, text::kCaptionError,
                         "syncToRefresh 1, and this system's display gives no refresh timing (" + noRefreshWhy +
                             "); the run goes on unlocked"});
    }
    if (boxes.empty() && !saveFails) {
        Say("ready: " + Plural(trials, "trial", "trials"));
        if (warnings > 0) Say("(the program runs, but " + Plural(warnings, "finding", "findings") + " above may not be what you meant)");
        return kCheckReady;
    }
    if (!boxes.empty()) Say(std::string("At start-up ") + (noRefresh ? "and before the title " : "") + "the program shows, in this order:");
    for (size_t i = 0; i < boxes.size(); ++i) {
        Say("message " + Num(static_cast<int64_t>(i + 1)) + ": " + Message(boxes[i].text, boxes[i].caption) + ": " + boxes[i].why, 4);
    }
    if (!prepared || !marked) {
        Say("then: no run; the program closes once the messages are dismissed");
        return kCheckMessages;
    }
    Say(boxes.empty() ? "ready: " + Plural(trials, "trial", "trials") : "then: a run of " + Plural(trials, "trial", "trials"));
    if (saveFails && endMessage != nullptr) Say("at the end: " + Message(endMessage, text::kCaptionError) + ": " + endWhy);
    return kCheckMessages;
}

}  // namespace setup_check
