// The result file's reader: a strict header, trial lines numbered 1, 2, ..., and a last line
// that a full disk or a cut copy left without its line end.
#include "report/result_file.h"

#include "results/results.h"

namespace report {

namespace {

// The UTF-8 byte-order mark, three bytes.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

bool ParseInteger(std::string_view text, bool allowMinus, int64_t maxValue, int64_t* value) {
    return ReadWholeNumber(text, allowMinus, maxValue, value);
}

// The lines are views into bytes, which must outlive them. A final LF adds no empty line. "a\r\nb"
// gives "a" and "b" with cutShort true, and an unfinished last line keeps any trailing CR.
std::vector<std::string_view> SplitLines(std::string_view bytes, bool* cutShort) {
    std::vector<std::string_view> lines;
    *cutShort = false;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const bool complete = end != std::string_view::npos;
        if (!complete) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (complete && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        *cutShort = !complete;
        start = end + 1;
    }
    return lines;
}

// Keeps at most 60 bytes and shows each byte outside printable ASCII as '?', so a multi-byte
// character shows as several. "..." marks a longer line.
std::string Excerpt(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size() && i < 60; ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        out.push_back(byte >= 32 && byte < 127 ? static_cast<char>(byte) : '?');
    }
    if (line.size() > 60) out += "...";
    return out;
}

// Resets *out first. Rejects an empty file, a wrong header and any trial line that is malformed or
// out of place. A blank line is skipped, and an unparsable last line of a cut file is dropped.
bool ReadResultFile(std::string_view bytes, ResultFile* out, std::string* error) {
    *out = ResultFile{};
    if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        out->byteOrderMark = true;
        bytes.remove_prefix(kByteOrderMark.size());
    }
    // Checked after the mark is removed, so a file holding only the mark counts as empty. This
    // also guarantees that lines[0] exists.
    if (bytes.empty()) {
        *error = "the file is empty: a result file holds at least its header line";
        return false;
    }
    bool cutShort = false;
    const std::vector<std::string_view> lines = SplitLines(bytes, &cutShort);
    const std::string_view header = lines[0];
    // The header must be at least its fixed start plus its fixed end; the label is whatever lies
    // between them. A timing log's header gets its own message.
    if (header.size() < kResultHeaderStart.size() + kResultHeaderEnd.size() || header.substr(0, kResultHeaderStart.size()) != kResultHeaderStart ||
        header.substr(header.size() - kResultHeaderEnd.size()) != kResultHeaderEnd) {
        *error = header.substr(0, 13) == "trial,screen,"
                     ? "this is a timing log; give the result file of the run (result<date>_<time>.csv)"
                     : "not a result file: its first line is \"" + Excerpt(header) +
                           "\", but a result file begins with \"num,<label>,ans(L:0 R:1),rt\"";
        return false;
    }
    out->label = std::string(header.substr(kResultHeaderStart.size(), header.size() - kResultHeaderStart.size() - kResultHeaderEnd.size()));
    out->cutShort = cutShort;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;  // a blank line an editor left; the program writes none
        ResultLineFields fields;
        const bool last = i + 1 == lines.size();
        if (!ReadResultLine(lines[i], &fields)) {
            // Only the last line of a cut file may fail to parse; it is flagged as left out.
            if (last && cutShort) {
                out->lastLineLeftOut = true;
                break;
            }
            *error = "line " + std::to_string(i + 1) + " is not a trial line \"number,condition,answer,rt,\": \"" +
                     Excerpt(lines[i]) + "\"";
            return false;
        }
        ResultTrial trial{fields.number, std::move(fields.condition), fields.answer, fields.rtMs};
        // Trials must run 1, 2, 3 without gaps, so a line holding trial 5 right after trial 3
        // fails.
        const int32_t expected = static_cast<int32_t>(out->trials.size()) + 1;
        if (trial.number != expected) {
            *error = "line " + std::to_string(i + 1) + " holds trial " + std::to_string(trial.number) +
                     " where trial " + std::to_string(expected) + " belongs: lines were removed or reordered";
            return false;
        }
        if (trial.condition.find(',') != std::string::npos) ++out->commaTrials;
        out->trials.push_back(std::move(trial));
    }
    return true;
}

}  // namespace report
