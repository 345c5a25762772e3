// The timing log's reader: a header of named columns, one line per screen.
#include "report/timing_file.h"

#include "report/result_file.h"

namespace report {

namespace {

// The line is split at every comma, with no quoting: n commas give n+1 fields, an empty line gives
// one empty field, and "a,,b" gives "a", "" and "b". The fields are views into `line`, which must
// outlive them.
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

// The numeric columns by the names the program writes. A frame count beyond 32 bits is no
// count a run could make (it would stand for years), so a line holding one is no screen line;
// that also keeps every sum of them within 64 bits.
struct NumberColumn {
    const char* name;
    bool required;
    // This is a pointer to the TimingScreen member that the column's value is stored in.
    std::optional<int64_t> TimingScreen::*field;
    bool allowMinus;
    // Parsing rejects values above this limit. The frame columns use the 32-bit unsigned limit, as
    // explained above.
    int64_t maxValue;
};
// The first five columns are required. This order is the order of reading and need not match the
// log's column order.
constexpr NumberColumn kNumberColumns[] = {
    {"asked_ms", true, &TimingScreen::askedMs, true, INT64_MAX},
    {"onset_us", true, &TimingScreen::onsetUs, true, INT64_MAX},
    {"shown_us", true, &TimingScreen::shownUs, true, INT64_MAX},
    {"error_us", true, &TimingScreen::errorUs, true, INT64_MAX},
    {"request_to_onset_us", true, &TimingScreen::requestUs, true, INT64_MAX},
    {"key_us", false, &TimingScreen::keyUs, true, INT64_MAX},
    {"answer", false, &TimingScreen::answer, true, INT64_MAX},
    {"rt_ms", false, &TimingScreen::rtMs, true, INT64_MAX},
    {"vblank", false, &TimingScreen::vblank, false, INT64_MAX},
    {"frames_asked", false, &TimingScreen::framesAsked, false, UINT32_MAX},
    {"frames_shown", false, &TimingScreen::framesShown, false, UINT32_MAX},
    {"frames_missed", false, &TimingScreen::framesMissed, false, UINT32_MAX},
    {"period_ns", false, &TimingScreen::periodNs, false, UINT32_MAX},
};

// An empty field is no value; anything else must be a whole number within the column's range.
bool ReadField(std::string_view field, const NumberColumn& column, std::optional<int64_t>* value) {
    // An empty field is accepted and leaves the optional unset, so the column is present but has
    // no value for this screen.
    if (field.empty()) return true;
    int64_t number;
    // One field that fails to parse makes the whole line no screen line.
    if (!ParseInteger(field, column.allowMinus, column.maxValue, &number)) return false;
    *value = number;
    return true;
}

// Names must match exactly, case included. An unknown screen name fails the line.
bool KindOf(std::string_view name, ScreenKind* kind) {
    const std::pair<std::string_view, ScreenKind> names[] = {{"title", ScreenKind::Title},
                                                             {"blank", ScreenKind::Blank},
                                                             {"fixation", ScreenKind::Fixation},
                                                             {"stimulus", ScreenKind::Stimulus},
                                                             {"end", ScreenKind::End},
                                                             {"prompt", ScreenKind::Prompt},
                                                             {"confirm", ScreenKind::Confirm},
                                                             {"feedback", ScreenKind::Feedback},
                                                             {"again", ScreenKind::Again},
                                                             {"instructions", ScreenKind::Instructions},
                                                             {"break", ScreenKind::Break}};
    for (const auto& [text, value] : names) {
        if (name == text) {
            *kind = value;
            return true;
        }
    }
    return false;
}

// The loop does not stop at a match, so with a repeated column name the last one wins. The result
// is -1 when the name is absent.
int ColumnOf(const std::vector<std::string_view>& header, std::string_view name) {
    int at = -1;
    for (size_t f = 0; f < header.size(); ++f) {
        if (header[f] == name) at = static_cast<int>(f);
    }
    return at;
}

}  // namespace

// A screen counts as locked only when it has a source other than "none". An empty source, as in a
// log without the column, counts as not locked.
bool LockedToRefresh(const TimingScreen& screen) { return !screen.source.empty() && screen.source != "none"; }

// `out` is reset first. On a false return it keeps the screens read before the bad line.
bool ReadTimingFile(std::string_view bytes, TimingFile* out, std::string* error) {
    *out = TimingFile{};
    bool cutShort = false;
    // The cut-short flag is stored for the caller and also decides below whether a bad last line
    // is dropped or fails the file.
    const std::vector<std::string_view> lines = SplitLines(bytes, &cutShort);
    out->cutShort = cutShort;
    if (lines.empty()) {
        *error = "it is empty";
        return false;
    }
    // Where each column stands; -1 for one the log lacks.
    const std::vector<std::string_view> header = SplitFields(lines[0]);
    const int trialAt = ColumnOf(header, "trial"), screenAt = ColumnOf(header, "screen");
    // This runs parallel to kNumberColumns and holds each column's position in the header, or -1.
    int numberAt[std::size(kNumberColumns)];
    for (size_t n = 0; n < std::size(kNumberColumns); ++n) numberAt[n] = ColumnOf(header, kNumberColumns[n].name);
    // The error names the first missing column, checking "trial" before "screen" and then the
    // number columns in table order.
    for (const auto& [name, at] : {std::pair<const char*, int>{"trial", trialAt}, {"screen", screenAt}}) {
        if (at < 0) {
            *error = std::string("its first line has no column \"") + name + "\"";
            return false;
        }
    }
    for (size_t n = 0; n < std::size(kNumberColumns); ++n) {
        if (numberAt[n] < 0 && kNumberColumns[n].required) {
            *error = std::string("its first line has no column \"") + kNumberColumns[n].name + "\"";
            return false;
        }
    }
    const int sourceAt = ColumnOf(header, "source"), noteAt = ColumnOf(header, "note");
    // The note is the last column, a sentence that may hold commas: it takes the rest of its line.
    const bool noteIsLast = noteAt >= 0 && static_cast<size_t>(noteAt) + 1 == header.size();
    // Refresh data is taken to be present when the log has a source column. Missed frames are
    // taken to be present when it has their column.
    out->hasRefresh = sourceAt >= 0;
    out->hasMissed = ColumnOf(header, "frames_missed") >= 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Empty lines are skipped rather than rejected.
        if (lines[i].empty()) continue;
        const std::vector<std::string_view> fields = SplitFields(lines[i]);
        // An absent column (-1) or a line too short to reach it reads as an empty field, which
        // ReadField treats as no value.
        auto field = [&](int column) { return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[column] : std::string_view(); };
        TimingScreen screen;
        int64_t trial = 0;
        // A line needs at least as many fields as the header, or one fewer when the header ends in
        // an empty field (a trailing comma). Extra fields are allowed, such as commas in the note.
        // Trial numbers must be non-negative and fit in 32 bits.
        bool good = fields.size() >= header.size() - (header.back().empty() ? 1 : 0) &&
                    ParseInteger(field(trialAt), false, INT32_MAX, &trial) && KindOf(field(screenAt), &screen.kind);
        // Reading stops at the first field that fails.
        for (size_t n = 0; good && n < std::size(kNumberColumns); ++n) {
            good = ReadField(field(numberAt[n]), kNumberColumns[n], &(screen.*kNumberColumns[n].field));
        }
        if (!good) {
            // Only the last line of a file reported as cut short may fail quietly. The screens
            // before it are kept. A bad line anywhere else fails the whole file.
            if (i + 1 == lines.size() && cutShort) break;  // a line cut short at the end
            *error = "line " + std::to_string(i + 1) + " is not a screen line: \"" + Excerpt(lines[i]) + "\"";
            return false;
        }
        // The value fits, since ParseInteger capped it at INT32_MAX.
        screen.trial = static_cast<int32_t>(trial);
        screen.source = std::string(field(sourceAt));
        if (noteIsLast && static_cast<size_t>(noteAt) < fields.size()) {
            // The note's offset in the line comes from the pointer difference, since each field
            // views into lines[i]. Taking the rest of the line keeps its commas: a note written as
            // "lost lock, retried" stays whole rather than stopping at "lost lock".
            const size_t start = static_cast<size_t>(fields[noteAt].data() - lines[i].data());
            screen.note = std::string(lines[i].substr(start));
        } else {
            // When the note is not the last column, it is just its own field, or empty when
            // absent.
            screen.note = std::string(field(noteAt));
        }
        out->screens.push_back(std::move(screen));
    }
    return true;
}

}  // namespace report
