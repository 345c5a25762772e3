// What the trial sequence asks of the run's files: the journal begun before the title, each ended
// trial handed to it, and at the end the result file and timing log written whole, into the
// working directory or else a fallback folder, with the message that says where.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "results/journal_writer.h"
#include "results/whole_file.h"

// Worker, before the title: the run's journal in `journal`, which lives until EndRunJournal.
void BeginRunJournal(Presenter& presenter, RunJournal& journal);
// Worker: trials 0 to trialsEnded - 1 have ended and their answers are stored. Returns at once.
void JournalTrialEnded(Presenter& presenter, int32_t trialsEnded);
// Worker, at the end of a complete run: the result file and, when asked for, the timing log, each
// written whole; then the journal removed, or kept when a file could not be saved anywhere. A
// message says where the files went when not into the working directory, or that they were not
// saved and where the journal is.
void SaveRunFiles(Presenter& presenter);
// Worker, as the run ends (a no-op after SaveRunFiles): a run stopped early writes no result file
// and leaves no journal; with saveOnEscape 1, the answers given so far are saved as
// result<date>_<time>_ended_early.csv (and its timing log).
void EndRunJournal(Presenter& presenter);

// Where the files of a run went.
struct SavedRun {
    bool resultSaved = false;
    bool timingDue = false;
    bool timingSaved = false;
    std::string resultName;  // the file names given
    std::string timingName;
    std::vector<std::string> elsewhere;  // what to show of each file saved outside the working directory
    bool AllSaved() const { return resultSaved && (!timingDue || timingSaved); }
};
// Writes the result file `name` (a free numbered name when taken) of the first `trials` trials
// and, when the run has a timing log, its log under the matching name, each whole, in the first
// of `places` that takes it.
SavedRun SaveResultFiles(const Presenter& presenter, const std::string& name, int32_t trials,
                         const std::vector<SavePlace>& places);
// The message for a run's end, or empty when every file went into the working directory.
std::string SaveMessage(const SavedRun& saved, const std::string& journalPath);
