// The check's second part: the experiment as it will run, every setting with the line it comes
// from, the groups in trial order, the trial count, the fixation durations and the run's length
// (with syncToRefresh 1 the durations in frames: check_frames.cpp; with markerPort the markers:
// check_markers.cpp).
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "check/check.h"
#include "run/trial_sequence.h"
#include "stimuli/stimuli.h"

namespace setup_check {

void Check::ReportExperiment() {
    Heading("The experiment as it will run");
    const Setup& setup = presenter.setup;
    auto setting = [&](const char* key, const std::string& value) {
        std::string name = key;
        // The name is padded with spaces to at least 11 characters, with always at least one space
        // after it: "topImage" (8 letters) becomes 11 wide and "syncToRefresh" (13) becomes 14, so
        // short keys line up in one column.
        name.resize(std::max<size_t>(name.size() + 1, 11), ' ');
        // Source reports the line of the applied setting that no other line replaces (replacedBy
        // is SIZE_MAX), and "default" when there is none.
        Say(name + value + "   (" + Source(key) + ")");
    };
    auto path = [&](const std::string& value) {
        return value.empty() ? std::string("none: no file, so this image cannot load") : Quoted(value);
    };
    setting("topImage", path(setup.titleImagePath));
    setting("blankImage", path(setup.blankImagePath));
    setting("fixImage", path(setup.fixImagePath));
    setting("label", setup.label.empty() ? std::string("empty: the header's second column has no name") : Quoted(setup.label));
    setting("shuffle", Num(setup.shuffle) + (setup.shuffle == 1 ? ": the trial order is shuffled" : ": not shuffled (only 1 shuffles)"));
    setting("repeat", Num(setup.repeat) + (setup.repeat < 0 ? ": negative, no trial table can be made" : ""));
    auto duration = [](int32_t value) {
        return Num(value) + " ms" + (value < 0 ? " (negative: lasts no time)" : "");
    };
    setting("blankms", duration(setup.blankMs));
    if (setup.fixMs.empty()) {
        Say("fixms      none: every fixation lasts 0 ms   (default)");
    } else {
        std::string values;
        for (int32_t value : setup.fixMs) AppendWord(values, Num(value));
        // With no applied fixms line, a non-empty list is the default list, so "default" is
        // printed rather than the line order.
        Say("fixms      " + values + " ms, one drawn for each trial   (" + (Defaulted("fixms") ? "default" : "bottom-most line first") + ")");
    }
    // Three cases: zero, negative, and positive. Only a positive limit is shown as a duration
    // through the duration lambda.
    setting("limitms", setup.limitMs == 0 ? std::string("0: no limit, each stimulus stays until answered")
                       : setup.limitMs < 0 ? Num(setup.limitMs) + " ms: a negative limit is no limit in effect (49.7 days)"
                                           : duration(setup.limitMs));
    const plat::Color bg = presenter.bgColor;
    // "(black)" is added only when no applied bgColor line exists; a line that sets 0 0 0 shows
    // just the numbers.
    setting("bgColor", Num(bg.red) + " " + Num(bg.green) + " " + Num(bg.blue) + (Defaulted("bgColor") ? " (black)" : ""));
    // The area is described only when an applied imageSize line exists. Describe uses the same
    // test when it compares image sizes with the area.
    if (ImageAreaSet()) {
        std::string area = Num(presenter.imageWidth) + " x " + Num(presenter.imageHeight) + " pixels, centred on the screen";
        if (presenter.imageWidth <= 0 || presenter.imageHeight <= 0) area += ": an empty area shows no image";
        setting("imageSize", area);
    } else {
        setting("imageSize", "not set: the image area is the whole screen, every image at its top-left corner");
    }
    setting("timingLog", setup.timingLog == 1 ? std::string("1: a timing log is written beside the result file")
                                              : Num(setup.timingLog) + ": no timing log (only 1 turns it on)");
    setting("syncToRefresh", setup.syncToRefresh == 1
                                 ? std::string("1: every screen goes up at a vertical blank of the display, each duration a whole number of frames")
                                 : Num(setup.syncToRefresh) + ": screens are not locked to the display's refresh (only 1 turns it on)");
    // ReportFrames may add warnings and fill noRefreshWhy, which the later parts of the report can
    // read.
    if (setup.syncToRefresh == 1) ReportFrames();
    if (!setup.markerPort.empty()) {
        setting("markerPort", Quoted(setup.markerPort) + ": a code goes out at each event that has one");
        ReportMarkers();
    } else {
        setting("markerPort", "none: no markers are sent");
        // This note appears only when no markerPort is set but at least one other marker key came
        // from an applied line.
        if (!Defaulted("markerCode") || !Defaulted("markerGroup") || !Defaulted("markerBaud") || !Defaulted("markerPulsems")) {
            Say("note: the marker lines have no effect without markerPort", 4);
        }
    }
    setting("saveOnEscape", setup.saveOnEscape == 1
                                ? std::string("1: a run ended with Escape keeps the answers given so far as result<date>_<time>_ended_early.csv")
                                : Num(setup.saveOnEscape) + ": a run ended with Escape writes no result file (only 1 keeps its answers)");

    if (setup.groups.empty()) {
        Say("Groups: none accepted, so the program refuses the setup");
    } else {
        Say("Groups, in the order the trials take them (the bottom-most imageGroup line first):");
        for (size_t g = 0; g < setup.groups.size(); ++g) {
            const ImageGroup& group = setup.groups[g];
            // GroupImageCount is negative when last is more than one below first, and 0 when last
            // is first - 1. Both cases are handled below.
            const int64_t count = GroupImageCount(group);
            std::string files;
            std::string firstName;
            std::string lastName;
            ImageNameRule broken = ImageNameRule::None;
            // Both ends must format. If the first name fails, the second call is skipped by
            // short-circuit and broken holds the first failure's rule.
            if (count > 0 && FormatImageName(group.pattern, group.first, &firstName, &broken) &&
                FormatImageName(group.pattern, group.last, &lastName, &broken)) {
                files = count == 1 ? Quoted(firstName) : Quoted(firstName) + " to " + Quoted(lastName);
            } else if (count > 0) {
                files = "pattern " + Quoted(group.pattern) + " refused: " + RuleText(broken);
            } else {
                files = "pattern " + Quoted(group.pattern);
            }
            const std::string images = count < 0 ? "no valid image count (last is more than one below first)"
                                                 : Plural(count, "image", "images") + " (" + Num(group.first) + " to " + Num(group.last) + ")";
            // Only 0 and 1 name a side; any other value is shown as neither.
            const std::string side = group.side == 0 ? "L" : group.side == 1 ? "R" : "neither L nor R";
            // Groups are numbered from 1. groupLines[g] is the line index of group g, so
            // lineNumbers maps it to the file's line number; groupLines needs one entry per
            // accepted group.
            Say(Num(static_cast<int64_t>(g + 1)) + ". " + Quoted(group.name) + " (line " + Num(lineNumbers[groupLines[g]]) + "): " +
                    images + ", " + files + ", side " + side + ", condition " +
                    (group.condition.empty() ? std::string("empty") : Quoted(group.condition)),
                4);
        }
    }

    const int64_t count = TrialCountOf(setup);
    if (count < 0) {
        // A negative repeat is given as the reason first. Otherwise the message names both other
        // causes, because the count alone does not tell which one applied.
        std::string why = setup.repeat < 0 ? "repeat is negative" : "a group's last image is more than one below its first, or there would be more than " + Num(kMaxTrials) + " trials or group images";
        Say("Trials: none, the counts cannot make a trial table (" + why + ")");
        return;
    }
    int64_t images = 0;
    for (const ImageGroup& group : setup.groups) images += GroupImageCount(group);
    Say("Trials: " + Num(count) + " (" + Plural(images, "image", "images") + " x repeat " + Num(setup.repeat) + "), " +
        (setup.shuffle == 1 ? "shuffled: a new order in every run (runs started in the same second get the same order)"
                            : "in the order above, each group's images by ascending number"));
    // A run with no trials returns here, so it gets no fixation list and no length estimate.
    if (count == 0) {
        Say("The run has no trials: title, start key, then a result file with only its header line");
        return;
    }
    // The run draws the fixations on its worker thread, whose generator starts afresh: the same
    // sequence in every run.
    std::vector<int32_t> drawn;
    int64_t fixTotal = 0;
    // The draw runs on a fresh thread so its generator starts as the run's does. drawn and
    // fixTotal are captured by reference and read only after join.
    std::thread worker([&] {
        for (int64_t i = 0; i < count; ++i) {
            const int32_t ms = ChooseFixationMs(setup.fixMs);
            // Only the first 24 draws are kept for display, but fixTotal adds up every draw, with
            // negative values counted as 0.
            if (drawn.size() < 24) drawn.push_back(ms);
            fixTotal += std::max(ms, 0);
        }
    });
    worker.join();
    std::string order;
    for (int32_t ms : drawn) AppendWord(order, Num(ms));
    // For example, 30 trials print 24 durations followed by "... (30 in all)".
    if (count > static_cast<int64_t>(drawn.size())) order += " ... (" + Num(count) + " in all)";
    Say("Fixation durations in drawing order, the same in every run (ms): " + order);

    // A negative blankms is counted as no time, the same way negative fixations are.
    const int64_t blank = std::max(setup.blankMs, 0);
    // The estimate is 200 ms, plus one blank per trial, plus all fixations, plus two more blanks.
    // For example, 10 trials with blankms 500 and fixations totalling 5000 ms give 200 + 5000 +
    // 5000 + 1000 = 11200 ms.
    const int64_t runMs = 200 + count * blank + fixTotal + 2 * blank;
    // The limit is added only when positive. The int64_t widening makes count times limitMs
    // multiply in 64 bits, so a large limit over many trials does not overflow.
    std::string length = "Length, title screen excluded: about " + Duration(runMs + (setup.limitMs > 0 ? count * int64_t{setup.limitMs} : 0));
    if (setup.limitMs > 0) {
        length += " if every stimulus stays for its full " + Num(setup.limitMs) + " ms; less when answered sooner";
    } else {
        length += " plus the time taken to answer " + Plural(count, "stimulus", "stimuli") + " (each stays until answered)";
    }
    Say(length);
}

}  // namespace setup_check
