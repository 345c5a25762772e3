// One run's report: what was read, the numbers and the warnings, ready for the text tables and the page.
#pragma once

#include <string>
#include <vector>

#include "report/result_file.h"
#include "report/run_setup.h"
#include "report/statistics.h"
#include "report/text_encoding.h"
#include "report/timing_file.h"

namespace report {

// The files of a run as found beside each other. Names are UTF-8, for showing.
struct ReportInput {
    std::string resultName;
    std::string resultBytes;
    std::string timingName;  // empty: no timing log beside the result file
    std::string timingBytes;
    std::string practiceName;  // empty: no practice file beside the result file
    std::string practiceBytes;
    RunSetup setup;          // found is false without a setup.txt beside it
    std::string journal;     // the run is read from this journal: it did not end (empty: a result file)
    std::string journalSays; // what the journal holds, in words
};

// One round of a practice block: its trials' numbers (from 1, counted over the rounds) and totals.
struct PracticeRound {
    size_t first = 0, last = 0;
    ConditionStats total;  // answers, accuracy (by the practice groups' sides) and reaction times
};

struct Report {
    std::string resultName, timingName;
    std::string when;  // the run's date and time from the file name, or empty
    std::string participant;  // the participant's id from the file name, or empty
    std::string journal;  // read from the journal of a run that did not end; empty for a result file
    ResultFile result;
    RunSetup setup;
    TextEncoding encoding = TextEncoding::Utf8;
    std::vector<ConditionStats> conditions;  // the run's total last
    std::vector<size_t> conditionOf;          // each trial's row
    bool hasTiming = false;
    TimingFile timing;
    TimingStats timingStats;
    std::string practiceName;  // the practice file read, or empty
    ResultFile practice;
    std::vector<PracticeRound> practiceRounds;
    std::vector<int32_t> restsAfter;  // the trials after which the participant rested
    std::vector<std::string> warnings;  // UTF-8, each a sentence a reader must see
    std::vector<std::string> notes;     // what else the reader should know
};

// False with a message when the result file cannot be read.
bool BuildReport(const ReportInput& input, Report* report, std::string* error);

// A text of the run (label, condition) in UTF-8; "(none)" for an empty one.
std::string Shown(const Report& report, const std::string& bytes);
// "2024-03-15 09:30:05" from "result20240315_0930_05....csv" (or "result_<id>_20240315_..."); empty
// when the name is not dated.
std::string DateOfName(const std::string& name);

// Numbers as text, identical on every system (no locale, no C library formatting of doubles).
std::string Fixed(double value, int decimals);
std::string Percent(size_t part, size_t whole);  // "92%", "-" for a whole of 0
std::string Counted(size_t part, size_t whole);  // "11 (92%)"
// "a frame of 16.683 ms (59.94 Hz)": the frame period of a run locked to the refresh.
std::string FrameText(const TimingStats& stats);

// The markers against their onsets and keys, in words (a timing log with marker columns).
std::string MarkerLine(const TimingStats& timing);

// Text made safe inside HTML and SVG.
std::string Html(const std::string& utf8);

// The text tables that the console shows.
std::string TextTables(const Report& report);
// The page: one self-contained HTML file.
std::string HtmlPage(const Report& report);

}  // namespace report
