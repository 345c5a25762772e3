// The page's plots as inline SVG. Every mark of a plot stands in a <g class="marks">, so that a
// reader (or a test) can count them: one element per trial in the reaction-time plots, one "M"
// point of a <path class="dots"> per screen in the timing plots.
#pragma once

#include <string>

#include "report/report.h"

namespace report {

// The colour of the condition in row `index` of the table.
const char* ConditionColour(size_t index);

std::string RtByConditionPlot(const Report& report);  // every answered trial, per condition
std::string RtOverRunPlot(const Report& report);      // every trial, misses marked
std::string DurationErrorPlot(const Report& report);  // blank and fixation screens as judged, with the 1 and 2 ms bands
std::string RequestPlot(const Report& report);        // request to onset of every screen not locked to the refresh
std::string MissedFramesPlot(const Report& report);   // screens that missed frames

}  // namespace report
