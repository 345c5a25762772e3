// The check's report on the session around the block (askParticipant, practice, feedback, rests):
// the plan as the program will run it, the font its texts are drawn in, and the settings that
// cannot be what was meant. Said only when the setup has a key of the session.
#include <string>
#include <vector>

#include "check/check.h"
#include "model/texts.h"
#include "run/session.h"
#include "stimuli/stimuli.h"

namespace setup_check {

namespace {

// The session's keys; a setup with none of them runs as it always has.
constexpr const char* kSessionKeys[] = {"askParticipant", "practiceGroup", "practiceRepeat", "practiceCriterion",
                                        "practiceMaxRounds", "feedback", "feedbackms", "correctImage", "wrongImage",
                                        "slowImage", "breakEvery", "breakImage", "textColor"};

// Joins at most most numbers with AppendWord and then gives the full count. For example, 15 places
// with most 12 show the first 12 and then " ... (15 in all)".
std::string List(const std::vector<int32_t>& numbers, size_t most) {
    std::string out;
    for (size_t i = 0; i < numbers.size() && i < most; ++i) AppendWord(out, Num(numbers[i]));
    if (numbers.size() > most) out += " ... (" + Num(static_cast<int64_t>(numbers.size())) + " in all)";
    return out;
}

}  // namespace

void Check::ReportSession() {
    bool any = false;
    // Defaulted reports a key the setup did not set; setting any one session key is enough to open
    // this section.
    for (const char* key : kSessionKeys) any = any || !Defaulted(key);
    if (!any) return;
    Heading("The session around the block");
    const Setup& setup = presenter.setup;
    // Each warning is counted and indented as a detail line.
    auto warn = [&](const std::string& text) {
        ++warnings;
        Say(text, 4);
    };

    // Who sat it.
    if (setup.askParticipant == 1) {
        // Only 1 turns the id prompt on; another value is reported only if the setup wrote the
        // key.
        Say("askParticipant 1 (" + Source("askParticipant") + "): before the title the program asks for the participant's id "
            "(letters, digits, - and _, up to 32; Enter confirms, Escape quits and writes nothing). Every file of the "
            "run carries it: result_<id>_<date>_<time>.csv; an id that has a result or practice file in the folder "
            "already gets a second screen (Enter goes on, Escape quits)");
    } else if (!Defaulted("askParticipant")) {
        Say("askParticipant " + Num(setup.askParticipant) + " (" + Source("askParticipant") +
            "): no id is asked for (only 1 turns it on); the files are named by date and time alone");
    }

    // Practice.
    const int64_t perRound = PracticeCountOf(setup);
    // The round limit is used only in the criterion line below.
    const int32_t rounds = PracticeRoundsOf(setup);
    // Tracks whether the key was written, apart from its value, so that a written 0 is still
    // checked for range below.
    const bool criterionSet = !Defaulted("practiceCriterion");
    if (setup.practiceGroups.empty()) {
        // Practice settings without any practiceGroup line are a warning, since there is no
        // practice block at all.
        if (!Defaulted("practiceRepeat") || criterionSet || !Defaulted("practiceMaxRounds")) {
            warn("NO PRACTICE: practiceRepeat, practiceCriterion or practiceMaxRounds is set, but there is no practiceGroup "
                 "line: there is no practice block");
        }
    } else {
        Say("Practice groups, in the order a round takes them (the bottom-most practiceGroup line first):");
        for (const ImageGroup& group : setup.practiceGroups) {
            const int64_t count = GroupImageCount(group);
            // Side 0 is L and 1 is R; any other value prints as neither.
            const std::string side = group.side == 0 ? "L" : group.side == 1 ? "R" : "neither L nor R";
            Say(Quoted(group.name) + ": " +
                    (count < 0 ? std::string("no valid image count") : Plural(count, "image", "images")) + ", pattern " +
                    Quoted(group.pattern) + ", side " + side + ", condition " +
                    (group.condition.empty() ? std::string("empty") : Quoted(group.condition)),
                4);
            if (group.side < 0) {
                warn("NO SIDE: practice group " + Quoted(group.name) + " has side neither L nor R: its trials get no "
                     "feedback and do not count toward the criterion");
            }
        }
        // A negative count means PracticeCountOf could not build the tables, for one of the
        // reasons the message names.
        if (perRound < 0) {
            warn("Practice: none, the counts cannot make its tables (a negative practiceRepeat, a group's last image "
                 "more than one below its first, or more than " + Num(kMaxTrials) + " trials in all rounds): the program "
                 "shows " + Message(text::kDataPreparationError, text::kCaptionErrorAscii));
        } else if (perRound == 0) {
            Say("Practice: no trials (the practice groups have no images, or practiceRepeat is 0): no practice block", 4);
        } else {
            // A negative feedbackMs is shown as 0, the same as in the main-block feedback line.
            Say("Practice: " + Plural(perRound, "trial", "trials") + " a round (practiceRepeat " + Num(setup.practiceRepeat) +
                    "), " + (setup.shuffle == 1 ? "shuffled as the main trials are" : "in the order above") +
                    ", each followed by feedback for " + Num(std::max(setup.feedbackMs, 0)) + " ms; the answers go to "
                    "practice<date>_<time>.csv beside the result file, in its format",
                4);
            // Only a criterion above 0 repeats rounds; otherwise there is a single round.
            if (setup.practiceCriterion > 0) {
                Say("criterion " + Num(setup.practiceCriterion) + "% correct (" + Source("practiceCriterion") +
                        "): a round below it is repeated, up to " + Plural(rounds, "round", "rounds") + " in all (" +
                        Source("practiceMaxRounds") + "); after the last the main block begins whatever the accuracy",
                    4);
            } else {
                Say("one round (no criterion)", 4);
            }
            Say("then a screen says the main block begins and waits for a response key", 4);
        }
        // For example, 150 means no round reaches it, so all rounds run, while a written 0 means
        // one round.
        if (criterionSet && (setup.practiceCriterion < 1 || setup.practiceCriterion > 100)) {
            warn("CRITERION OUT OF RANGE: practiceCriterion " + Num(setup.practiceCriterion) + " is not a percentage of "
                 "1 to 100: " + (setup.practiceCriterion > 100 ? "no round can reach it, so every round is run"
                                                                 : "the practice block is one round"));
        }
        // This can warn together with the range warning above when a written practiceCriterion is
        // 0 or below.
        if (!Defaulted("practiceMaxRounds") && setup.practiceCriterion <= 0) {
            warn("NO CRITERION: practiceMaxRounds is set, but without practiceCriterion there is one round");
        }
    }

    // Feedback.
    const bool practice = perRound > 0;
    if (setup.feedback == 1) {
        Say("feedback 1 (" + Source("feedback") + "): every main trial is followed by feedback for " +
            Num(std::max(setup.feedbackMs, 0)) + " ms too");
    } else if (!Defaulted("feedback")) {
        Say("feedback " + Num(setup.feedback) + " (" + Source("feedback") + "): no feedback in the main block (only 1 turns it on)");
    }
    // The three feedback kinds are listed only when some trial gets feedback. An empty image path
    // means the built-in text is shown.
    if (practice || setup.feedback == 1) {
        const char* keys[] = {"correctImage", "wrongImage", "slowImage"};
        const std::string* paths[] = {&setup.correctImagePath, &setup.wrongImagePath, &setup.slowImagePath};
        const char* texts[] = {text::kFeedbackCorrect, text::kFeedbackWrong, text::kFeedbackSlow};
        const char* what[] = {"a correct answer", "a wrong answer", "no answer in time"};
        for (int k = 0; k < 3; ++k) {
            Say(std::string("feedback for ") + what[k] + ": " +
                    (paths[k]->empty() ? "the text " + std::string(texts[k]) : "the image " + Quoted(*paths[k]) + " (" + keys[k] + ")"),
                4);
        }
        // A negative duration is printed as 0 above and warned about here.
        if (setup.feedbackMs < 0) warn("NEGATIVE: feedbackms " + Num(setup.feedbackMs) + " lasts no time");
    } else if (!setup.correctImagePath.empty() || !setup.wrongImagePath.empty() || !setup.slowImagePath.empty() ||
               !Defaulted("feedbackms")) {
        // Feedback settings with nothing to use them are a warning.
        warn("NO FEEDBACK: feedback images or feedbackms are set, but there is neither a practice block nor feedback 1");
    }

    // Rests.
    const int64_t count = TrialCountOf(setup);
    // A negative trial count from TrialCountOf is passed on as 0, so it leads to the NO REST
    // branch.
    if (setup.breakEvery > 0) {
        const std::vector<int32_t> places = BreakPlaces(setup, count < 0 ? 0 : count);
        // No places means breakEvery is not below the run's trial count.
        if (places.empty()) {
            warn("NO REST: breakEvery " + Num(setup.breakEvery) + " is not less than the " + Plural(count < 0 ? 0 : count, "trial", "trials") +
                 " of the run, so no rest comes");
        } else {
            // Only the first 12 rest places are listed, followed by the total.
            Say("rests (breakEvery " + Num(setup.breakEvery) + "): after trials " + List(places, 12) + " of " + Num(count) +
                ", each " + (setup.breakImagePath.empty() ? "a text with the trials done of all" : "the image " + Quoted(setup.breakImagePath)) +
                ", until a response key");
        }
    } else if (!Defaulted("breakEvery") || !setup.breakImagePath.empty()) {
        // A breakImage without breakEvery above 0 is a warning, while a written breakEvery on its
        // own is only noted.
        if (!setup.breakImagePath.empty()) warn("NO REST: breakImage is set, but breakEvery is not above 0: no rest comes");
        else Say("breakEvery " + Num(setup.breakEvery) + ": no rests");
    }

    // The texts.
    if (SessionShowsText(setup, practice ? static_cast<int32_t>(perRound) : 0)) {
        // A set textColor wins; otherwise TextColorOn derives the ink from bgColor.
        const plat::Color ink = presenter.textColorSet ? presenter.textColor : TextColorOn(presenter.bgColor);
        Say("texts: " + Num(ink.red) + " " + Num(ink.green) + " " + Num(ink.blue) +
            (presenter.textColorSet ? " (textColor, " + Source("textColor") + ")" : " (the default: it stands out on bgColor)") +
            ", an 18th of the screen's height");
        plat::FontFacts facts;
        plat::FontHandle font = plat::OpenTextFont(32, &facts);
        // A null font means no text at all; a font without Japanese glyphs shows the texts as
        // boxes.
        if (font == nullptr) {
            warn("NO FONT: this system has no font: the session's screens show no text");
        } else if (!facts.japanese) {
            warn("NO JAPANESE FONT: this system's font " + Quoted(facts.name) + " has no Japanese glyphs: the session's "
                 "texts show as boxes (Linux: install fonts-ipaexfont-gothic)");
        } else {
            Say("drawn in " + Quoted(facts.name) + ", which has Japanese glyphs", 4);
        }
        // Called on every path, including when font is null.
        plat::CloseTextFont(font);
        // Only an exact match with bgColor is warned about; a colour close to it is not.
        if (presenter.textColorSet && presenter.textColor == presenter.bgColor) {
            warn("INVISIBLE: textColor is bgColor: the texts cannot be seen");
        }
    } else if (presenter.textColorSet) {
        Say("textColor: no screen of this setup shows text");
    }
}

}  // namespace setup_check
