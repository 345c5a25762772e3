// Puts a run's files together: the numbers, the timing log when it belongs to the run, and the
// warnings about anything a reader of the numbers must know.
#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "results/run_files.h"

namespace report {

namespace {

// True only when all `count` bytes from `from` are ASCII digits. A range that runs past the end
// gives false instead of reading out of bounds, so DateOfName can test positions before it checks
// the name's length. Only the digits are checked, not their values, so a month of 13 passes.
bool AllDigits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The timing log belongs to the run when its stimulus screens carry the result file's answers.
bool TimingMatches(const TimingFile& log, const ResultFile& result, std::string* why) {
    // Counts the stimulus screens as they pass. The count is both the trial number each screen
    // must carry and, after the loop, the number of trials the result file must hold.
    size_t stimuli = 0;
    for (const TimingScreen& screen : log.screens) {
        if (screen.kind != ScreenKind::Stimulus) continue;
        // Pre-incremented, so the first stimulus screen must be trial 1 and the second trial 2. A
        // skipped, repeated or reordered trial ends the match.
        if (static_cast<size_t>(screen.trial) != ++stimuli) {
            *why = "its stimulus screens are not trials 1, 2, 3, ... in order";
            return false;
        }
        // A screen beyond the result file's trials has nothing to compare against. The count check
        // after the loop catches it.
        const ResultTrial* trial = stimuli <= result.trials.size() ? &result.trials[stimuli - 1] : nullptr;
        // An answer or reaction time is compared only when the screen carries one, so a log
        // without these values is matched on its numbering alone.
        if (trial != nullptr && ((screen.answer && *screen.answer != trial->answer) ||
                                 (screen.rtMs && *screen.rtMs != static_cast<int64_t>(trial->rtMs)))) {
            *why = "its trial " + std::to_string(stimuli) + " has another answer or reaction time than the result file's";
            return false;
        }
    }
    // Fails in both directions: 3 stimulus screens for 2 trials gives "it has 3 stimulus screens
    // for the result file's 2 trials", and 2 screens for 3 trials gives the reverse.
    if (stimuli != result.trials.size()) {
        *why = "it has " + std::to_string(stimuli) + " stimulus screens for the result file's " +
               std::to_string(result.trials.size()) + " trials";
        return false;
    }
    return true;
}

// Gathers every disagreement between setup.txt and the result file into one warning, so the reader
// sees all the reasons at once. A missing setup and a condition with mixed sides are facts rather
// than mismatches, so they go to the notes. It calls Shown, so r.encoding must already be chosen.
void CheckSetup(Report& r) {
    const RunSetup& setup = r.setup;
    if (!setup.found) {
        r.notes.push_back("No setup.txt beside the result file: the groups' sides are unknown, so there is no accuracy.");
        return;
    }
    std::vector<std::string> reasons;
    if (!setup.accepted) reasons.push_back("it has no imageGroup line the program accepts");
    if (setup.label != r.result.label)
        reasons.push_back("its label is \"" + Shown(r, setup.label) + "\", the file's \"" + Shown(r, r.result.label) + "\"");
    // Stops before the last row, the run's total, which has no condition of its own to look up.
    for (size_t c = 0; c + 1 < r.conditions.size(); ++c) {
        // A condition that no group names is a real mismatch with the file. Sides that disagree
        // only cost that row its accuracy, so they become a note.
        if (r.conditions[c].side == kNoSuchCondition)
            reasons.push_back("no group has the condition \"" + Shown(r, r.conditions[c].condition) + "\"");
        if (r.conditions[c].side == kSidesDisagree)
            r.notes.push_back("Groups with different sides share the condition \"" + Shown(r, r.conditions[c].condition) +
                              "\": it has no accuracy.");
    }
    const int64_t trials = static_cast<int64_t>(r.result.trials.size());
    // A run that was cut short, or is read from a journal, may hold fewer trials than its setup
    // makes, and that alone is no mismatch.
    const bool cut = r.result.cutShort || !r.journal.empty();
    // Example: the setup makes 40 trials. A cut file with 25 trials gives no reason, but 45
    // trials, or 25 trials in a run that ended, does. A negative setup.trials is left to the check
    // below.
    if (setup.accepted && setup.trials >= 0 && setup.trials != trials && !(cut && trials < setup.trials))
        reasons.push_back("it makes " + std::to_string(setup.trials) + " trials, the file has " + std::to_string(trials));
    if (setup.accepted && setup.trials < 0)
        reasons.push_back("its counts make no trial table (the program refuses them and runs no trial)");
    if (reasons.empty()) return;
    std::string text = "The setup.txt beside the result file no longer matches it: ";
    // Joins the reasons with "; " into one sentence, with nothing before the first.
    for (size_t i = 0; i < reasons.size(); ++i) text += (i ? "; " : "") + reasons[i];
    r.warnings.push_back(text + ". Sides and accuracy come from this setup.txt; check it is the run's own.");
}

// Turns facts of the parsed file into warnings and notes. It reads the last row of r.conditions,
// so ConditionTable must have run first.
void CheckResult(Report& r) {
    const ResultFile& result = r.result;
    if (result.cutShort) {
        r.warnings.push_back(std::string("The file is cut short: its last line has no line end (a full disk, or a copy "
                                         "that stopped early)") +
                             (result.lastLineLeftOut ? "; its incomplete last line is left out." : "."));
    }
    if (result.commaTrials > 0) {
        r.warnings.push_back(std::to_string(result.commaTrials) +
                             " trials have a condition text that holds a comma: the result file writes it unquoted, "
                             "so a spreadsheet or a plain CSV reader shifts their columns. This report reads them "
                             "correctly (the number, answer and reaction time are read from the line's ends).");
    }
    if (result.label.find(',') != std::string::npos) {
        r.warnings.push_back("The label \"" + Shown(r, result.label) +
                             "\" holds a comma: a plain CSV reader sees one column more in the header.");
    }
    // The last row is the run's total, so none and trials here count the whole run.
    const ConditionStats& total = r.conditions.back();
    // Example: 3 of 40 trials without a response gives "3 of 40 trials (8%)", because 7.5 rounds
    // to 8.
    if (total.none > 0) {
        r.warnings.push_back(std::to_string(total.none) + " of " + std::to_string(total.trials) + " trials (" +
                             Percent(total.none, total.trials) + ") have no response within the limit.");
    }
    if (result.trials.empty()) r.notes.push_back("The run has no trials: the result file holds only its header line.");
    if (result.byteOrderMark) r.notes.push_back("The file starts with a byte-order mark that an editor added.");
}

// Names used in the messages. End, and any value outside the listed kinds, come out as "end".
const char* ScreenName(ScreenKind kind) {
    switch (kind) {
        case ScreenKind::Title: return "title";
        case ScreenKind::Blank: return "blank";
        case ScreenKind::Fixation: return "fixation";
        case ScreenKind::Stimulus: return "stimulus";
        case ScreenKind::Prompt: return "prompt";
        case ScreenKind::Confirm: return "confirm";
        case ScreenKind::Feedback: return "feedback";
        case ScreenKind::Again: return "again";
        case ScreenKind::Instructions: return "instructions";
        case ScreenKind::Break: return "break";
        case ScreenKind::End: break;
    }
    return "end";
}

// A lock lost partway is a warning, because the way durations are judged changes from that screen
// on. A refresh that was asked for but never locked is only a note. Runs only for a matching
// timing log, after TimingTable has filled r.timingStats.
void CheckTiming(Report& r) {
    const TimingStats& t = r.timingStats;
    if (t.lostLock) {
        // A positive lostAtTrial names the trial; otherwise only the screen's kind is named.
        const std::string where = t.lostAtTrial > 0 ? "trial " + std::to_string(t.lostAtTrial) + " (its " +
                                                          ScreenName(t.lostAtScreen) + " screen)"
                                                    : std::string("the ") + ScreenName(t.lostAtScreen) + " screen";
        // unlockedWhy is decoded as UTF-8, whatever encoding the run's texts were given.
        const std::string why =
            t.unlockedWhy.empty() ? "the log gives no reason" : ToDisplay(t.unlockedWhy, TextEncoding::Utf8);
        r.warnings.push_back("The run lost its lock to the refresh at " + where + ": " + why +
                             ". From there on its screens were stamped as without syncToRefresh and are judged "
                             "against their asked ms; those before, against their whole frames.");
    } else if (t.hasRefresh && t.lockedScreens == 0) {
        const std::string why =
            t.unlockedWhy.empty() ? "" : " The log's reason: " + ToDisplay(t.unlockedWhy, TextEncoding::Utf8) + ".";
        r.notes.push_back("The run asked for syncToRefresh 1, but the system gave no refresh timing, so no screen was "
                          "locked to the refresh and durations are judged against their asked ms." + why);
    }
}

// The practice file beside the result file: its rounds, each scored by the practice groups' sides.
void ReadPractice(const ReportInput& input, Report& r) {
    if (input.practiceName.empty()) return;
    std::string why;
    // A practice file that cannot be read becomes a warning, not a failure of the whole report.
    if (!ReadResultFile(input.practiceBytes, &r.practice, &why)) {
        r.warnings.push_back("The practice file " + input.practiceName + " beside the result file is left out: " + why + ".");
        // Clears whatever the failed read left, so no part of an unreadable practice file reaches
        // the page.
        r.practice = ResultFile{};
        return;
    }
    r.practiceName = input.practiceName;
    // A copy of the run's setup with the practice groups in place of the main ones, so
    // ConditionTable scores the practice answers by the practice sides.
    RunSetup practiceSetup = r.setup;
    practiceSetup.groups = r.setup.practiceGroups;
    const size_t trials = r.practice.trials.size();
    // A round is a setup's practice round; without a setup the file is one round.
    const size_t perRound = r.setup.found && r.setup.practiceTrials > 0 ? static_cast<size_t>(r.setup.practiceTrials) : trials;
    // Slices the practice trials into rounds of perRound; the last round may be shorter. Example:
    // 10 trials in rounds of 4 give trials 1–4, 5–8 and 9–10, each scored on its own. With no
    // trials and no setup, perRound is 0 and the loop does not run.
    for (size_t first = 0; first < trials; first += perRound) {
        ResultFile round;
        round.trials.assign(r.practice.trials.begin() + static_cast<ptrdiff_t>(first),
                            r.practice.trials.begin() + static_cast<ptrdiff_t>(std::min(trials, first + perRound)));
        // first + 1 and first + size turn the 0-based slice into trial numbers counted from 1 over
        // all rounds. back() takes the table's total row.
        r.practiceRounds.push_back(PracticeRound{first + 1, first + round.trials.size(),
                                                 ConditionTable(round, practiceSetup).back()});
    }
    // Example: 10 trials in rounds of 4 leave 2 over, which points to a setup.txt that may not be
    // the run's own. Without a setup the file is one round, so there is nothing to check.
    if (r.setup.found && trials % perRound != 0) {
        r.warnings.push_back("The practice file has " + std::to_string(trials) + " trials, not a whole number of the setup's rounds of " +
                             std::to_string(perRound) + ": check that the setup.txt is the run's own.");
    }
}

// Where the participant rested: the timing log's rest screens after their trials, or without the
// log the setup's breakEvery.
void FindRests(Report& r) {
    // A matching timing log records each rest as a Break screen. The number kept is the last
    // stimulus trial seen before it, or 0 when a break comes before any trial.
    if (r.hasTiming) {
        int32_t lastTrial = 0;
        for (const TimingScreen& screen : r.timing.screens) {
            if (screen.kind == ScreenKind::Stimulus) lastTrial = screen.trial;
            if (screen.kind == ScreenKind::Break) r.restsAfter.push_back(lastTrial);
        }
        return;
    }
    const int64_t trials = static_cast<int64_t>(r.result.trials.size());
    // Without the log, rests are inferred from breakEvery as its multiples strictly below the
    // trial count. With 40 trials and breakEvery 10 they fall after 10, 20 and 30, and none after
    // the last trial. A missing setup or a breakEvery of 0 adds none.
    for (int64_t after = r.setup.breakEvery; r.setup.found && r.setup.breakEvery > 0 && after < trials; after += r.setup.breakEvery) {
        r.restsAfter.push_back(static_cast<int32_t>(after));
    }
}

}  // namespace

// Two summaries on one line, onset markers then answer markers. An empty summary reads "no onset
// markers" instead of giving a median of nothing.
std::string MarkerLine(const TimingStats& t) {
    auto offsets = [](const Summary& s, const char* what, const char* from) {
        if (s.n == 0) return std::string("no ") + what + " markers";
        return std::to_string(s.n) + " " + what + " markers, marker minus " + from + ": median " + Fixed(s.median, 3) +
               " ms, " + Fixed(s.min, 3) + " to " + Fixed(s.max, 3) + " ms";
    };
    return offsets(t.markerMs, "onset", "onset") + "; " + offsets(t.answerMarkerMs, "answer", "key");
}

std::string FrameText(const TimingStats& stats) {
    const double ns = static_cast<double>(stats.periodNs);
    // Example: a period of 16683333 ns gives "16.683 ms", and 1e9 / 16683333 gives "59.94 Hz". A
    // period of 0 shows 0 Hz instead of dividing by zero.
    return "a frame of " + Fixed(ns / 1e6, 3) + " ms (" + Fixed(ns > 0 ? 1e9 / ns : 0, 2) + " Hz)";
}

// Rounds to the asked decimals itself and prints with std::to_chars, which does not use the
// locale. A non-finite value prints as "-".
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    // A small negative value such as -0.0004 at 3 decimals rounds to -0.0. It compares equal to 0,
    // so assigning 0 drops the sign and it prints "0.000".
    if (rounded == 0) rounded = 0;  // no "-0.0"
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, rounded, std::chars_format::fixed, decimals);
    if (end.ec != std::errc()) return "-";  // beyond any value of a run
    return std::string(digits, end.ptr);
}

// Shows whole percents, but a share of 99.5 or more that is not everything gets one decimal. So
// 199 of 200 shows "99.5%" instead of rounding up to "100%", while 11 of 12 (91.67) shows "92%".
std::string Percent(size_t part, size_t whole) {
    if (whole == 0) return "-";
    const double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    return Fixed(share, share >= 99.5 && part != whole ? 1 : 0) + "%";
}

std::string Counted(size_t part, size_t whole) { return std::to_string(part) + " (" + Percent(part, whole) + ")"; }

// An empty text shows as "(none)", so a missing label or condition is still visible inside the
// messages' quotes. Any other bytes are decoded by the encoding BuildReport chose.
std::string Shown(const Report& report, const std::string& bytes) {
    return bytes.empty() ? "(none)" : ToDisplay(bytes, report.encoding);
}

std::string DateOfName(const std::string& name) {
    // Only names that start with "result" or "timing" are dated; a shorter name simply compares
    // unequal.
    if (name.compare(0, 6, "result") != 0 && name.compare(0, 6, "timing") != 0) return std::string();
    // A participant's id stands between the prefix and the date: "result_<id>_<date>".
    const std::string id = ParticipantOfName(name);
    // With an id, the date follows one underscore on each side of the id; without one, it follows
    // the prefix directly.
    const size_t at = id.empty() ? 6 : 6 + 1 + id.size() + 1;
    // Expects 8 digits, '_', 4 digits, '_', 2 digits starting at `at`, and reformats them as date,
    // hours and minutes, then seconds. Any other layout gives an empty result.
    if (!AllDigits(name, at, 8) || name.size() < at + 15 || name[at + 8] != '_' || !AllDigits(name, at + 9, 4) ||
        name[at + 13] != '_' || !AllDigits(name, at + 14, 2)) {
        return std::string();
    }
    return name.substr(at, 4) + "-" + name.substr(at + 4, 2) + "-" + name.substr(at + 6, 2) + " " + name.substr(at + 9, 2) +
           ":" + name.substr(at + 11, 2) + ":" + name.substr(at + 14, 2);
}

// Resets *out, so nothing from an earlier report remains. Only an unreadable result file fails;
// every other file problem becomes a warning. The order matters: conditions before the encoding
// (which reads their texts), the encoding before the checks (which call Shown), CheckSetup after
// journal is set, and the timing log before FindRests.
bool BuildReport(const ReportInput& input, Report* out, std::string* error) {
    Report& r = *out;
    r = Report{};
    r.resultName = input.resultName;
    r.when = DateOfName(input.resultName);
    r.participant = ParticipantOfName(input.resultName);
    if (!ReadResultFile(input.resultBytes, &r.result, error)) return false;
    r.journal = input.journal;
    if (!r.journal.empty()) {
        r.warnings.push_back("INCOMPLETE RUN: this run did not end, and this page is made from its journal " + r.journal +
                             ": " + input.journalSays + " The numbers are of the trials that ended.");
    }
    r.setup = input.setup;
    r.conditions = ConditionTable(r.result, r.setup);
    r.conditionOf = ConditionIndex(r.result, r.conditions);
    // One reading for every text of the run: Shift-JIS when the texts (or the setup's) are not
    // UTF-8 but are Shift-JIS.
    bool utf8 = IsValidUtf8(r.result.label), sjis = IsValidShiftJis(r.result.label);
    // A reading stays possible only while every text is valid in it. The setup's own verdicts join
    // only when a setup was found.
    for (const ConditionStats& row : r.conditions) {
        utf8 = utf8 && IsValidUtf8(row.condition);
        sjis = sjis && IsValidShiftJis(row.condition);
    }
    if (r.setup.found) {
        utf8 = utf8 && r.setup.textsUtf8;
        sjis = sjis && r.setup.textsShiftJis;
    }
    // Only a Shift-JIS reading is noted, since UTF-8 is the Report's default.
    r.encoding = ChooseEncoding(utf8, sjis);
    if (r.encoding == TextEncoding::ShiftJis) r.notes.push_back("Texts are read as Shift-JIS (code page 932).");
    CheckResult(r);
    CheckSetup(r);
    ReadPractice(input, r);
    if (!input.timingName.empty()) {
        r.timingName = input.timingName;
        std::string why;
        // A log that does not parse and a log that does not match the result file are both left
        // out, with the reason in why. The || skips the match when the read has already failed.
        if (!ReadTimingFile(input.timingBytes, &r.timing, &why) || !TimingMatches(r.timing, r.result, &why)) {
            r.warnings.push_back("The timing log " + input.timingName + " beside the result file is left out: " + why + ".");
        } else {
            r.hasTiming = true;
            r.timingStats = TimingTable(r.timing);
            CheckTiming(r);
        }
    }
    FindRests(r);
    return true;
}

}  // namespace report
