// The numbers of a run: per condition answers, accuracy and reaction times; the timing log's
// screen durations and delays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/result_file.h"
#include "report/run_setup.h"
#include "report/timing_file.h"

namespace report {

struct Summary {
    size_t n = 0;
    double mean = 0, median = 0, sd = 0;  // sd: sample standard deviation (n - 1); 0 below 2 values
    double min = 0, max = 0;
};
Summary Summarise(std::vector<double> values);

struct ConditionStats {
    std::string condition;  // bytes; the run's total has none
    size_t trials = 0, left = 0, right = 0, none = 0;
    int32_t side = kNoSuchCondition;  // from the setup: 0 L, 1 R, others give no accuracy
    bool scored = false;              // side L or R: accuracy applies
    size_t scoredTrials = 0;          // trials of scored conditions (the whole run: of all of them)
    size_t correct = 0;
    Summary answered;  // reaction times of answered trials
    Summary correctRt;
};

// One row per condition, in the order each first appears in the run, and the run's total last
// (scored over the scored conditions only).
std::vector<ConditionStats> ConditionTable(const ResultFile& result, const RunSetup& setup);
// Index of each trial's condition in the table.
std::vector<size_t> ConditionIndex(const ResultFile& result, const std::vector<ConditionStats>& table);
// Whether a trial's answer is correct: 1 yes, 0 no, -1 not scored.
int CorrectOf(const ResultTrial& trial, const ConditionStats& condition);

// A blank or fixation screen's duration, judged by its own line: a screen that stood from one
// vblank to another of a run locked to the refresh against the whole frames it was asked for
// (its asked ms were rounded to them, rightly), any other against its asked ms.
struct DurationJudgement {
    bool byFrames = false;
    bool exact = false;       // by frames: it stood exactly the frames asked
    double errorMs = 0;       // what it is judged by: shown minus its frames' duration, or minus the asked ms
    double askedErrorMs = 0;  // shown minus the asked ms (by frames: mostly the rounding to whole frames)
};
// Nothing for other screens and for a line without the error.
std::optional<DurationJudgement> JudgeDuration(const TimingScreen& screen);

struct DurationStats {
    const char* screen = "";
    size_t screens = 0, within1 = 0, within2 = 0;  // |error| <= 1 ms and <= 2 ms, each as judged
    Summary errorMs;                               // each as judged
    size_t byFrames = 0, exact = 0;                // judged by frames, and of those the exact ones
    Summary askedErrorMs;                          // shown minus the asked ms
};

struct TimingStats {
    DurationStats blank, fixation, both;
    // Request to onset of every screen with a value, but those locked to the refresh: there the
    // screen is handed over right after the previous one's onset, so the span measures the
    // previous screen's duration, not a delay.
    Summary requestMs;
    double request95 = 0;       // its 95th percentile
    size_t requestLeftOut = 0;  // locked screens with a value, left out
    bool hasMissed = false;
    int64_t missedFrames = 0;
    size_t screensWithMissed = 0;
    // syncToRefresh 1: the log has the refresh columns; screens locked, the frame period of the
    // first; where the run lost its lock (the first screen not locked after one that was), and
    // why it lost it or was never locked (bytes of the log's note; empty when it gives none).
    bool hasRefresh = false;
    size_t lockedScreens = 0;
    int64_t periodNs = 0;
    bool lostLock = false;
    int32_t lostAtTrial = 0;
    ScreenKind lostAtScreen = ScreenKind::Title;
    std::string unlockedWhy;
};
TimingStats TimingTable(const TimingFile& log);

// The nearest-rank quantile (0..1) of values sorted ascending.
double Quantile(const std::vector<double>& sorted, double q);

}  // namespace report
