// The files of a run: the journal's hooks, the result file, timing log and a session's practice
// files written whole at the end, into the working directory or else a fallback folder, with the
// message that says where; the names of a session's files, and the ids a folder's files carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "results/journal_writer.h"
#include "results/whole_file.h"

// Worker, once the participant's id is known and before the title: the run's journal in
// `journal`, which lives until EndRunJournal.
void BeginRunJournal(Presenter& presenter, RunJournal& journal);
// Worker: trials 0 to trialsEnded - 1 have ended and their answers are stored, and with them the
// screens shown so far. Returns at once.
void JournalTrialEnded(Presenter& presenter, int32_t trialsEnded);
// Worker, at the end of a complete run: the result file and, when asked for, the timing log, each
// written whole; then the journal removed, or kept when a file could not be saved anywhere. A
// message says where the files went when not into the working directory, or that they were not
// saved and where the journal is.
void SaveRunFiles(Presenter& presenter);
// Worker, as the run ends (a no-op after SaveRunFiles): a run stopped early writes no result file
// and leaves no journal; with saveOnEscape 1, the answers given so far are saved as
// result<date>_<time>_ended_early.csv (result_<id>_... with a participant's id; and its timing log).
void EndRunJournal(Presenter& presenter);

// Where the files of a run went.
struct SavedRun {
    bool resultSaved = false;
    bool timingDue = false;
    bool timingSaved = false;
    bool practiceDue = false;  // a session's practice file and, with the timing log, its log
    bool practiceSaved = false;
    std::string resultName;  // the file names given
    std::string timingName;
    std::vector<std::string> elsewhere;  // what to show of each file saved outside the working directory
    bool AllSaved() const { return resultSaved && (!timingDue || timingSaved) && (!practiceDue || practiceSaved); }
};
// Writes the result file `name` (a free numbered name when taken) of the first `trials` trials
// and, when the run has a timing log, its log under the matching name; after a practice block,
// the practice file (and its timing log) beside them; each whole, in the first of `places` that
// takes it.
SavedRun SaveResultFiles(const Presenter& presenter, const std::string& name, int32_t trials,
                         const std::vector<SavePlace>& places);
// The message for a run's end, or empty when every file went into the working directory.
std::string SaveMessage(const SavedRun& saved, const std::string& journalPath);

// What the result file's name becomes for another file of the run: `prefix` and what follows
// "result" in it (same id, date, time and suffix); empty when the name does not start so.
std::string SiblingName(const std::string& resultName, const std::string& prefix);
// "practice..." beside "result...".
std::string PracticeFileName(const std::string& resultName);
// "practicetiming..." beside "result...".
std::string PracticeTimingName(const std::string& resultName);

// Whether `names` (a folder's) hold a result or practice file of participant `id`, in any case
// (the names of a Windows folder do not tell case apart).
bool ParticipantUsed(const std::vector<std::string>& names, const std::string& id);
// The id in a file name "result_<id>_YYYYMMDD_HHMM_SS....", or empty when it has none.
std::string ParticipantOfName(const std::string& name);
