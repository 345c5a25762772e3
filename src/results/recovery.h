// A run rebuilt from its journal after a crash, a kill or a power cut: the result file and timing
// log of the trials that ended, made by the program's own writers, under names that say the run
// did not end; and what a journal holds, in words, for the setup check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "results/journal.h"

// The journal's trials as the program held them during the run, for the result file's and the
// timing log's writers.
struct RecoveredRun {
    explicit RecoveredRun(const JournalContent& content);
    ~RecoveredRun();
    RecoveredRun(const RecoveredRun&) = delete;
    RecoveredRun& operator=(const RecoveredRun&) = delete;

    const JournalContent& content;
    std::vector<std::string> conditions;
    std::vector<StimulusImage> images;
    std::vector<Trial> trials;
    Presenter presenter;

    bool HasTiming() const { return presenter.timing.screens != nullptr; }
    // The files' texts: the result file of the trials that ended, and their timing log.
    std::string ResultText() const;
    std::string TimingText() const;
};

// "result<started>_incomplete.csv" ("result_<id>_<started>_..." with a participant's id), or
// "..._recovered.csv" when every trial of the run ended.
std::string RecoveredResultName(const JournalContent& content);

// What a journal holds, in plain English, one sentence a line.
std::string DescribeJournal(const JournalContent& content);

struct Recovery {
    std::string resultName;  // the names written; empty when not
    std::string timingName;
    std::string error;       // why not
};
// Writes the journal `bytes` as its result file (and timing log) whole into the working directory,
// then removes the journal `journalName`. False with recovery->error when nothing could be made.
bool RecoverJournal(std::string_view bytes, const std::string& journalName, Recovery* recovery);
