// Reads a run's timing log by its column names, so that columns added at the end are no trouble.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

enum class ScreenKind { Title, Blank, Fixation, Stimulus, End };

struct TimingScreen {
    int32_t trial = 0;  // 0 for title and end
    ScreenKind kind = ScreenKind::Title;
    std::optional<int64_t> askedMs, onsetUs, shownUs, errorUs, requestUs, keyUs, missed;
    std::optional<int64_t> answer, rtMs;  // a stimulus screen's, as in the result file
    std::optional<int64_t> markerUs, answerMarkerUs;  // when the onset's and the answer's markers went out
};

struct TimingFile {
    std::vector<TimingScreen> screens;
    bool hasMissed = false;  // a column of missed frames (runs locked to the display's refresh)
    bool hasMarkers = false;  // the marker columns (runs with markerPort)
    bool cutShort = false;
};

// False with a message when `bytes` are not a timing log.
bool ReadTimingFile(std::string_view bytes, TimingFile* out, std::string* error);

// The timing log's name for a result file's name: "timing" and what follows "result"; empty
// when the result file's name does not begin with "result".
std::string TimingNameFor(const std::string& resultName);

}  // namespace report
