// The dated comma-separated result file of a run: its name, its one header and line format, and
// the reading of a line back, shared by the program, the journal, the recovery and the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/records.h"
#include "results/csv_lines.h"

// The first line is "num," + label + ",ans(L:0 R:1),rt".
inline constexpr std::string_view kResultHeaderStart = "num,";
inline constexpr std::string_view kResultHeaderEnd = ",ans(L:0 R:1),rt";

// "resultYYYYMMDD_HHMM_SS.csv"; with a participant's id "result_<id>_YYYYMMDD_HHMM_SS.csv", so
// that the files sort by participant. Every file of the run is named after it.
std::string ResultFileName(const plat::LocalDateTime& time, const std::string& participant = std::string());
// The first line of a result file with this label, without its line end.
std::string ResultHeader(const std::string& label);
// One trial's line without its line end: "n,condition,answer,rt,".
std::string ResultLine(int32_t number, const std::string& condition, int32_t answer, uint32_t rtMs);

// A decimal number of at most `maxValue` (and 18 digits), with a leading minus when `allowMinus`.
bool ReadWholeNumber(std::string_view text, bool allowMinus, int64_t maxValue, int64_t* value);

// The fields of a trial line, read from its ends so that a comma inside the condition text
// (written unquoted) cannot shift them.
struct ResultLineFields {
    int32_t number;
    std::string condition;
    int32_t answer;  // 0, 1 or -1
    uint32_t rtMs;
};
// False when `line` (without its line end) is not a trial line.
bool ReadResultLine(std::string_view line, ResultLineFields* fields);

// The header and the lines of the first `trials` trials, each with CR LF.
bool WriteResultLines(const Presenter& presenter, LineWriter& out, int32_t trials);
// The same for any table of trials under the label's header (the practice file's).
bool WriteTrialLines(const std::string& label, const Trial* trials, int32_t count, LineWriter& out);
