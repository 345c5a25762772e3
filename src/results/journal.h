// The journal of a run: from the first trial on, each trial's result line (and, with the timing
// log, its screens' readings) as one record a line, so that a crash, a kill or a power cut costs
// no trial that ended. Its records, its name, and its reading back with a torn end recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "results/results.h"

// "rtpresenter-journal-YYYYMMDD_HHMM_SS.txt": no one takes it for a result file.
std::string JournalName(const plat::LocalDateTime& start);
bool IsJournalName(std::string_view name);
// "YYYYMMDD_HHMM_SS" of a local time, as result file names carry it.
std::string DateTimeStamp(const plat::LocalDateTime& time);

// Each record is one line, "<kind>,<fields>|<CRC-32 of what precedes the bar, 8 hex digits>" and
// CR LF, so that a line is whole exactly when it ends so and its check matches.
// The first records: the run (when it started, its trials, the counter's frequency, the timing
// settings) and the result file's header line; with a participant's id, the record that names it.
std::string JournalStart(const Presenter& presenter, const std::string& started, int64_t counterFrequency);
// The timing log's screens `from` to `to` - 1: their readings and what each was.
std::string JournalScreens(const Presenter& presenter, int32_t from, int32_t to);
// Trial i's (from 0) result line.
std::string JournalTrial(const Presenter& presenter, int32_t i);
// The last record, when the run's files were saved elsewhere and this journal could not be removed,
// or the run was ended and its answers were not to be kept.
std::string JournalEnd(const std::string& how);

// What a journal holds: the run, and its records up to the first that is not whole.
struct JournalContent {
    std::string started;  // "YYYYMMDD_HHMM_SS"
    int32_t plannedTrials = 0;
    int64_t counterFrequency = 1;
    int32_t timingLog = 0;
    int32_t syncToRefresh = 0;
    plat::RefreshSource refreshSource = plat::RefreshSource::NoTiming;
    int64_t periodNs = 0;
    std::string label;
    std::string participant;  // the id typed; empty when none was asked
    std::vector<std::string> lines;  // each trial's result line, without its line end
    std::vector<ResultLineFields> trials;
    std::vector<ScreenTiming> screens;
    std::string ended;        // the end record's text; empty when there is none
    size_t wholeBytes = 0;    // the bytes of the whole records
    size_t droppedBytes = 0;  // what follows them: a torn last line, or what a power cut left
};

// False with a message when the bytes hold no journal (not even its first records).
bool ReadJournal(std::string_view bytes, JournalContent* content, std::string* error);
