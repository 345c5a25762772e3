// The timing log's reader: a header of named columns, one line per screen.
#include "report/timing_file.h"

#include "report/result_file.h"

namespace report {

namespace {

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

// An empty field is no value; anything else must be a whole number.
bool ReadField(std::string_view field, std::optional<int64_t>* value) {
    if (field.empty()) return true;
    int64_t number;
    if (!ParseInteger(field, true, INT64_MAX, &number)) return false;
    *value = number;
    return true;
}

bool KindOf(std::string_view name, ScreenKind* kind) {
    const std::pair<std::string_view, ScreenKind> names[] = {{"title", ScreenKind::Title},
                                                             {"blank", ScreenKind::Blank},
                                                             {"fixation", ScreenKind::Fixation},
                                                             {"stimulus", ScreenKind::Stimulus},
                                                             {"end", ScreenKind::End}};
    for (const auto& [text, value] : names) {
        if (name == text) {
            *kind = value;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string TimingNameFor(const std::string& resultName) {
    if (resultName.compare(0, 6, "result") != 0) return std::string();
    return "timing" + resultName.substr(6);
}

bool ReadTimingFile(std::string_view bytes, TimingFile* out, std::string* error) {
    *out = TimingFile{};
    bool cutShort = false;
    const std::vector<std::string_view> lines = SplitLines(bytes, &cutShort);
    out->cutShort = cutShort;
    if (lines.empty()) {
        *error = "it is empty";
        return false;
    }
    // Where each column stands; -1 for one the log lacks.
    const char* names[] = {"trial", "screen", "asked_ms", "onset_us", "shown_us", "error_us", "request_to_onset_us",
                           "key_us", "answer", "rt_ms"};
    constexpr size_t kRequired = 7;
    int at[std::size(names)];
    int missedAt = -1;
    const std::vector<std::string_view> header = SplitFields(lines[0]);
    for (size_t n = 0; n < std::size(names); ++n) {
        at[n] = -1;
        for (size_t f = 0; f < header.size(); ++f) {
            if (header[f] == names[n]) at[n] = static_cast<int>(f);
        }
        if (at[n] < 0 && n < kRequired) {
            *error = std::string("its first line has no column \"") + names[n] + "\"";
            return false;
        }
    }
    // Missed frames: a column named for them, else the first whose name speaks of them.
    for (const std::string_view name : {"missed_frames", "frames_missed", "missed", ""}) {
        for (size_t f = 0; f < header.size() && missedAt < 0; ++f) {
            const bool named = name.empty() ? header[f].find("missed") != std::string_view::npos : header[f] == name;
            if (named) missedAt = static_cast<int>(f);
        }
    }
    out->hasMissed = missedAt >= 0;
    // Markers: when each went out, beside the onset and the key.
    int markerAt = -1, answerMarkerAt = -1;
    for (size_t f = 0; f < header.size(); ++f) {
        if (header[f] == "marker_us") markerAt = static_cast<int>(f);
        if (header[f] == "answer_marker_us") answerMarkerAt = static_cast<int>(f);
    }
    out->hasMarkers = markerAt >= 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const std::vector<std::string_view> fields = SplitFields(lines[i]);
        auto field = [&](int column) { return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[column] : std::string_view(); };
        TimingScreen screen;
        std::optional<int64_t> trial;
        bool good = fields.size() >= header.size() - (header.back().empty() ? 1 : 0) && ReadField(field(at[0]), &trial) &&
                    trial.has_value() && *trial >= 0 && *trial <= INT32_MAX && KindOf(field(at[1]), &screen.kind) &&
                    ReadField(field(at[2]), &screen.askedMs) && ReadField(field(at[3]), &screen.onsetUs) &&
                    ReadField(field(at[4]), &screen.shownUs) && ReadField(field(at[5]), &screen.errorUs) &&
                    ReadField(field(at[6]), &screen.requestUs) && ReadField(field(at[7]), &screen.keyUs) &&
                    ReadField(field(at[8]), &screen.answer) && ReadField(field(at[9]), &screen.rtMs) &&
                    ReadField(field(missedAt), &screen.missed) && ReadField(field(markerAt), &screen.markerUs) &&
                    ReadField(field(answerMarkerAt), &screen.answerMarkerUs);
        if (!good) {
            if (i + 1 == lines.size() && cutShort) break;  // a line cut short at the end
            *error = "line " + std::to_string(i + 1) + " is not a screen line: \"" + Excerpt(lines[i]) + "\"";
            return false;
        }
        screen.trial = static_cast<int32_t>(*trial);
        out->screens.push_back(screen);
    }
    return true;
}

}  // namespace report
