// The timing log of a completed run: one CSV line per screen, from the counter's readings in microseconds.
#pragma once

#include <string>

#include "model/records.h"
#include "results/csv_lines.h"

// The log's file name for a run's result file: "timing" and then what follows "result" in it, so
// that both carry the same date, time and suffix.
std::string TimingLogName(const std::string& resultName);

// The header and one line per screen: title, blank, fixation and stimulus of every trial, end;
// and a session's screens. With fewer `trials` than the run has (it ended early), the screens up to
// those trials' and no end. With `practice`, the practice block's screens instead, for the practice
// timing log beside the practice file. Every file's onsets count from its trial 1's blank.
bool WriteTimingLogLines(const Presenter& presenter, LineWriter& out, int32_t trials, bool practice = false);
