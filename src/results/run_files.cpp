// The run's files: the result file, timing log and practice files saved whole where they can be,
// and the message that says where; the names of a session's files, and the ids a folder's files
// carry. The worker's hooks that use them are in run_end.cpp.
#include "results/run_files.h"

#include "model/texts.h"
#include "results/results.h"
#include "results/timing_log.h"

namespace {

// The name's start that SiblingName swaps for another prefix; the match is exact and
// case-sensitive.
constexpr const char* kResultPrefix = "result";

// Only ASCII A to Z are folded, so any other byte, such as those of a UTF-8 id, must match
// exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (Lower(text[i]) != Lower(start[i])) return false;
    }
    return true;
}

// Bounds are checked before any read, so a run of digits past the end fails instead of reading
// beyond the string.
bool Digits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// "_YYYYMMDD_HHMM_SS" at `at`.
bool DateAt(const std::string& name, size_t at) {
    // Each separator index is bounds-checked before it is read; for
    // "result_ab_20240315_0930_05.csv", at 9 matches '_', eight digits, '_', four digits, '_', two
    // digits.
    return at < name.size() && name[at] == '_' && Digits(name, at + 1, 8) && at + 9 < name.size() && name[at + 9] == '_' &&
           Digits(name, at + 10, 4) && at + 14 < name.size() && name[at + 14] == '_' && Digits(name, at + 15, 2);
}


// The file into the first place, from `first` on and then from the top, that takes it whole.
bool SaveSomewhere(const std::vector<SavePlace>& places, size_t first, const std::string& name, bool numbered,
                   const std::function<bool(LineWriter&)>& write, std::string* savedName, size_t* where) {
    // Each place is tried once, `first` before the rest in order: with four places and first 2 the
    // order is 2, 0, 1, 3; with first 0 it is 0, 1, 2, 3.
    for (size_t n = 0; n < places.size(); ++n) {
        const size_t place = n == 0 ? first : n - (n <= first ? 1 : 0);
        // A place whose folder cannot be made is passed over, not counted as a failed write.
        if (place >= places.size() || !ReadyPlace(places[place])) continue;
        if (SaveFileWhole(places[place], name, numbered, write, savedName)) {
            *where = place;
            return true;
        }
    }
    return false;
}

}  // namespace

SavedRun SaveResultFiles(const Presenter& presenter, const std::string& name, int32_t trials,
                         const std::vector<SavePlace>& places) {
    // The result file is saved first because the timing and practice files take their names and
    // their first place from it.
    SavedRun saved;
    size_t resultPlace = 0;
    // Only the result file is numbered when its name is taken; the others inherit its number
    // through the name, so a taken sibling name fails there and the next place is tried.
    saved.resultSaved = SaveSomewhere(places, 0, name, true, [&](LineWriter& out) {
        return WriteResultLines(presenter, out, trials);
    }, &saved.resultName, &resultPlace);
    // A place with an empty `shown` is the working directory, which the message does not list.
    if (saved.resultSaved && !places[resultPlace].shown.empty()) {
        saved.elsewhere.push_back(ShownPath(places[resultPlace], saved.resultName));
    }
    saved.timingDue = presenter.setup.timingLog == 1;
    if (saved.timingDue) {
        // Beside its result file when it can be, under the same date, time and number.
        size_t timingPlace = 0;
        // When the result file was not saved, the log is named from the requested name and tried
        // from the working directory on.
        saved.timingSaved = SaveSomewhere(places, saved.resultSaved ? resultPlace : 0,
                                          TimingLogName(saved.resultSaved ? saved.resultName : name), false,
                                          [&](LineWriter& out) {
                                              // A log without screens writes nothing, so it counts
                                              // as not saved and its temporary file is removed.
                                              return presenter.timing.screens != nullptr &&
                                                     WriteTimingLogLines(presenter, out, trials);
                                          },
                                          &saved.timingName, &timingPlace);
        if (saved.timingSaved && !places[timingPlace].shown.empty()) {
            saved.elsewhere.push_back(ShownPath(places[timingPlace], saved.timingName));
        }
    }
    saved.practiceDue = presenter.practiceRoundsRun > 0;
    if (saved.practiceDue) {
        // Beside the result file, every round run in order; its screens beside it with the log.
        const std::string resultName = saved.resultSaved ? saved.resultName : name;
        const size_t first = saved.resultSaved ? resultPlace : 0;
        // Every round's trials are written: 10 per round over 3 rounds gives 30 lines.
        const int32_t count = presenter.practiceCount * presenter.practiceRoundsRun;
        std::string practiceName;
        size_t practicePlace = 0;
        saved.practiceSaved = SaveSomewhere(places, first, PracticeFileName(resultName), false, [&](LineWriter& out) {
            return WriteTrialLines(presenter.setup.label, presenter.practiceTrials, count, out);
        }, &practiceName, &practicePlace);
        if (saved.practiceSaved && !places[practicePlace].shown.empty()) {
            saved.elsewhere.push_back(ShownPath(places[practicePlace], practiceName));
        }
        if (saved.timingDue) {
            std::string logName;
            size_t logPlace = 0;
            // The practice log follows the practice file's place, or else the result file's.
            const bool logged = SaveSomewhere(places, saved.practiceSaved ? practicePlace : first,
                                              PracticeTimingName(resultName), false, [&](LineWriter& out) {
                                                  return presenter.timing.screens != nullptr &&
                                                         WriteTimingLogLines(presenter, out, count, true);
                                              }, &logName, &logPlace);
            if (logged && !places[logPlace].shown.empty()) saved.elsewhere.push_back(ShownPath(places[logPlace], logName));
            // The practice part counts as saved only when both its file and its log were.
            saved.practiceSaved = saved.practiceSaved && logged;
        }
    }
    return saved;
}

std::string SaveMessage(const SavedRun& saved, const std::string& journalPath) {
    std::string message;
    // Joins lines with '\n', none before the first, so a run saved whole into the working
    // directory gives an empty message.
    auto line = [&message](const std::string& text) { message += (message.empty() ? "" : "\n") + text; };
    if (!saved.AllSaved()) line(text::kResultSaveFailed);
    if (!saved.elsewhere.empty()) {
        line(text::kResultSavedElsewhere);
        for (const std::string& path : saved.elsewhere) line(path);
    }
    if (!saved.AllSaved()) {
        // With no journal to point to, the nothing-saved line appears only when the result file
        // itself is missing; a lost log or practice file alone adds no line here.
        if (!journalPath.empty()) {
            line(text::kAnswersInJournal);
            line(journalPath);
        } else if (!saved.resultSaved) {
            line(text::kNothingSaved);
        }
    }
    return message;
}

std::string SiblingName(const std::string& resultName, const std::string& prefix) {
    const std::string result = kResultPrefix;
    // Case-sensitive, unlike ParticipantUsed.
    if (resultName.compare(0, result.size(), result) != 0) return std::string();
    return prefix + resultName.substr(result.size());
}

std::string PracticeFileName(const std::string& resultName) { return SiblingName(resultName, "practice"); }
std::string PracticeTimingName(const std::string& resultName) { return SiblingName(resultName, "practicetiming"); }

bool ParticipantUsed(const std::vector<std::string>& names, const std::string& id) {
    for (const std::string& name : names) {
        for (const char* prefix : {"result_", "practice_"}) {
            const std::string start = prefix + id;
            // The date must follow the id at once, so id "ab" matches
            // "result_ab_20240315_0930_05.csv" but not "result_abc_20240315_0930_05.csv".
            if (StartsWithIgnoringCase(name, start) && DateAt(name, start.size())) return true;
        }
    }
    return false;
}

std::string ParticipantOfName(const std::string& name) {
    // Unlike ParticipantUsed, this matching is case-sensitive; a name without '_' after the
    // prefix, such as "result20240315_0930_05.csv", gives no id.
    for (const char* prefix : {"result_", "practice_", "timing_", "practicetiming_"}) {
        const std::string start = prefix;
        if (name.compare(0, start.size(), start) != 0) continue;
        // The id may hold '_' itself: the date is the last thing before the suffix and extension.
        for (size_t at = name.size(); at-- > start.size();) {
            // Scanning back from the end takes the last date in the name, so
            // "result_a_b_20240315_0930_05.csv" gives the id "a_b".
            if (DateAt(name, at)) return name.substr(start.size(), at - start.size());
        }
    }
    return std::string();
}
