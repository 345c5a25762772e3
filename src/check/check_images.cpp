// The check's third part: every image in the order the program loads it, what each file is, and
// where the program would stop loading.
#include <cstdint>
#include <string>
#include <utility>

#include "check/check.h"
#include "model/texts.h"
#include "platform/image_header.h"
#include "platform/platform.h"
#include "stimuli/stimuli.h"

namespace setup_check {

// Builds steps in loading order through the WalkImageLoads callbacks, and sets firstFailure and
// countsRefused along the way. ReportImages later reads all three.
void Check::WalkImages() {
    Setup& setup = presenter.setup;
    // Each file is examined once and cached in examined by path, so several steps naming one file
    // share its facts. The pointer into the std::map stays valid when later entries are added.
    auto examine = [&](ImageStep step) {
        if (step.named) {
            auto found = examined.find(step.path);
            if (found == examined.end()) found = examined.emplace(step.path, Examine(step.path)).first;
            step.facts = &found->second;
            // loads follows only whether the decoder succeeded; unnamed steps keep loads false and
            // facts null.
            step.loads = step.facts->decoded;
        }
        // The program stops at its first failure, and reads no group image when it refuses the counts.
        if (!step.loads && firstFailure == SIZE_MAX && !countsRefused) firstFailure = steps.size();
        steps.push_back(std::move(step));
    };
    const char* roles[] = {"title image (topImage)", "blank image (blankImage)", "fixation image (fixImage)"};
    const char* sessionRoles[] = {"feedback image for a correct answer (correctImage)",
                                  "feedback image for a wrong answer (wrongImage)",
                                  "feedback image for no answer in time (slowImage)", "rest image (breakImage)"};
    auto fixed = [&](const FixedImage& image, const char* role, bool session) {
        ImageStep step;
        step.role = role;
        step.session = session;
        // The image's path is a pointer to a Setup string member, read from the setup being
        // checked.
        step.path = setup.*image.path;
        step.failureText = image.failureText;
        // whyUnnamed is filled whether or not the step is named; Describe reads it only when named
        // is false.
        step.named = !step.path.empty() && PathNamesFile(step.path);
        step.whyUnnamed = step.path.empty() ? "no file is set" : "the path holds a NUL byte and names no file";
        examine(std::move(step));
        return true;
    };
    // g indexes the regular groups directly and the practice groups offset by groups.size(). That
    // is why g >= groups.size() marks practice images as session images.
    auto groupImages = [&](ImageGroup& group, size_t g, const std::string& groupRole, const char* failureText) {
        int32_t looked = 0;
        WalkGroupImageNames(group, [&](int32_t index, const std::string* name, ImageNameRule broken) {
            ImageStep step;
            // The image number is first plus the walk's index: with first 5, index 2 is image 7.
            step.role = groupRole + " image " + Num(group.first + index);
            step.group = g;
            step.groupRole = groupRole;
            step.session = g >= setup.groups.size();
            step.failureText = failureText;
            step.number = group.first + index;
            step.named = name != nullptr;
            if (name != nullptr) step.path = *name;
            step.whyUnnamed = std::string("pattern ") + Quoted(group.pattern) + " refused: " + RuleText(broken);
            examine(std::move(step));
            // With the counts refused the program reads none of them: a look at the first few will do.
            return !countsRefused || ++looked < 100;
        });
        return true;
    };
    WalkImageLoads(setup, ImageLoadSteps{
        [&](const FixedImage& image) { return fixed(image, roles[&image - FixedImages().data()], false); },
        [&] {
            countsRefused = true;
            return true;  // the program stops here; the check still looks at the group images
        },
        [&](ImageGroup& group) {
            // Pointer difference gives the group's index, so the group passed in must be an
            // element of setup.groups; the practice callback below likewise needs
            // setup.practiceGroups.
            const size_t g = static_cast<size_t>(&group - setup.groups.data());
            return groupImages(group, g, "group " + Quoted(group.name), text::kTrialLoadFailed);
        },
        [&](ImageGroup& group) {
            const size_t g = setup.groups.size() + static_cast<size_t>(&group - setup.practiceGroups.data());
            return groupImages(group, g, "practice group " + Quoted(group.name), text::kPracticeLoadFailed);
        },
        [&](const FixedImage& image) { return fixed(image, sessionRoles[&image - SessionImages().data()], true); },
    });
}

// Checks run in a set order: not named, not found, not decoded (empty, oversized, unknown format,
// unreadable), then a decoded image's size against the area and its translucency. Named steps need
// facts set by WalkImages.
std::string Check::Describe(const ImageStep& step) const {
    if (!step.named) return "NOT LOADED: " + step.whyUnnamed;
    const ImageFacts& facts = *step.facts;
    const std::string format = plat::ImageFormatName(facts.header.format);
    if (!facts.found) {
        std::string text = "NOT FOUND: no file " + Quoted(step.path) + " in " + place.folder;
        if (!facts.caseHint.empty()) text += " (there is " + Quoted(facts.caseHint) + ": names must match in case)";
        return text;
    }
    if (!facts.decoded) {
        std::string text = "NOT DECODED: ";
        if (facts.bytes == 0) return text + "the file is empty";
        const plat::ImageHeader& header = facts.header;
        // The pixel limit is tested only when the header declared a size.
        if (header.sized && plat::TooManyPixels(header.width, header.height)) {
            return text + "a " + format + " of " + Num(header.width) + " x " + Num(header.height) +
                   " pixels, more than the 8192 x 8192 an image may have";
        }
        if (format.empty()) {
            return text + (facts.startsWithText ? "not an image: the file holds text" : "not an image format the decoder knows");
        }
        return text + "a " + format + " file (" + Num(static_cast<int64_t>(facts.bytes)) +
               " bytes) that this system's decoder cannot read: damaged, cut short, or a kind of " + format + " it does not support";
    }
    std::string text = (format.empty() ? std::string("image") : format) + ", " + Num(facts.width) + " x " + Num(facts.height) + " pixels";
    // Sizes are compared only with an applied imageSize and a non-empty area; otherwise an image
    // has no area to fit.
    if (ImageAreaSet() && presenter.imageWidth > 0 && presenter.imageHeight > 0) {
        const int32_t w = presenter.imageWidth;
        const int32_t h = presenter.imageHeight;
        if (facts.width == w && facts.height == h) {
            text += ", fits the image area exactly";
        } else {
            // Both notes can apply at once: an 800 x 400 image in a 600 x 600 area is CUT in width
            // and SMALLER in height, joined by " and".
            if (facts.width > w || facts.height > h) text += ", CUT to the " + Num(w) + " x " + Num(h) + " image area";
            if (facts.width < w || facts.height < h)
                text += std::string(facts.width > w || facts.height > h ? " and" : ",") + " SMALLER than the " + Num(w) + " x " +
                        Num(h) + " image area: drawn at its top-left corner, the background shows around it";
        }
    }
    if (facts.translucent > 0) {
        const plat::Color face = plat::ButtonFaceColor();
        text += "; " + Plural(facts.translucent, "pixel is", "pixels are") +
                " not fully opaque: they show the button-face colour (" + Num(face.red) + " " + Num(face.green) + " " +
                Num(face.blue) + "), not bgColor";
    }
    return text;
}

// Lists the steps with one line per fixed image, then group images merged into runs. The stop
// message is printed right after the line holding firstFailure.
void Check::ReportImages() {
    Heading("Images, in the order the program loads them");
    size_t i = 0;
    auto stopsHere = [&](size_t index) {
        if (index != firstFailure) return;
        Say("-> the program stops loading here and shows " + Message(steps[index].failureText, text::kCaptionError), 6);
    };
    // Only the leading fixed images are handled here. Session images come after the groups and
    // fall to the loop below, where a group of SIZE_MAX keeps each on a line of its own.
    for (; i < steps.size() && steps[i].group == SIZE_MAX; ++i) {
        Say(steps[i].role + (steps[i].named ? " " + Quoted(steps[i].path) : std::string()) + ": " + Describe(steps[i]));
        if (!steps[i].loads) ++warnings;
        stopsHere(i);
    }
    // This message appears only when no image failed before the refusal; otherwise that earlier
    // failure is where the program stops.
    if (countsRefused && firstFailure == SIZE_MAX) {
        Say("-> the program then stops: the counts cannot make a trial table (no group image is read), and shows " +
            Message(text::kDataPreparationError, text::kCaptionErrorAscii), 6);
    }
    // Group images: runs of neighbours with the same outcome are shown as one line.
    while (i < steps.size()) {
        const ImageStep& first = steps[i];
        const std::string outcome = Describe(first);
        size_t j = i + 1;
        // A run grows only within one group and over identical descriptions. It never takes in
        // firstFailure, so the stopping image always begins its own line.
        while (first.group != SIZE_MAX && j < steps.size() && steps[j].group == first.group && j != firstFailure &&
               Describe(steps[j]) == outcome)
            ++j;
        const ImageStep& last = steps[j - 1];
        std::string names = first.named ? Quoted(first.path) : std::string();
        if (j - i > 1) {
            std::string role = first.groupRole + " images " + Num(first.number) + " to " + Num(last.number);
            Say(role + (first.named ? " " + Quoted(first.path) + " to " + Quoted(last.path) : std::string()) + ": " + outcome);
        } else {
            Say(first.role + (first.named ? " " + names : std::string()) + ": " + outcome);
        }
        // A failing run counts as one warning, however many images it holds: 20 missing images in
        // one run add 1.
        if (!first.loads) ++warnings;
        for (size_t k = i; k < j; ++k) stopsHere(k);
        i = j;
    }
    if (steps.empty()) Say("(none)");
}

}  // namespace setup_check
