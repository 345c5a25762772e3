// The timing log's marker columns (markerPort set): at the end of each line, the code that went out
// at the screen's onset and when, the answer's, and a note where the markers did not go as timed.
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

// The columns' names, each after a comma.
inline constexpr const char* kMarkerHeader = ",marker,marker_us,answer_marker,answer_marker_us,marker_note";

// Screen `s`'s marker columns. `origin` is the counter reading the log's onsets count from.
void AppendMarkerColumns(std::string& line, const Presenter& presenter, int32_t s, int64_t origin);
