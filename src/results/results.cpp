// The result file's text: a header and one CR LF line per trial, and a line read back.
#include "results/results.h"

#include <algorithm>
#include <cstdio>

// The year is printed unpadded and each other field as two digits. The 64-byte buffer takes the
// whole name, extension included.
std::string ResultFileName(const plat::LocalDateTime& time, const std::string& participant) {
    char date[64];
    std::snprintf(date, sizeof date, "%d%02d%02d_%02d%02d_%02d.csv", static_cast<int>(time.year),
                  static_cast<int>(time.month), static_cast<int>(time.day), static_cast<int>(time.hour),
                  static_cast<int>(time.minute), static_cast<int>(time.second));
    // Without a participant the date follows "result" directly, with no underscore.
    return participant.empty() ? "result" + std::string(date) : "result_" + participant + "_" + date;
}

std::string ResultHeader(const std::string& label) {
    return std::string(kResultHeaderStart) + label + std::string(kResultHeaderEnd);
}

// The trailing comma belongs to the format: ReadResultLine rejects a line without it.
std::string ResultLine(int32_t number, const std::string& condition, int32_t answer, uint32_t rtMs) {
    std::string line;
    AppendNumber(line, number);
    line.push_back(',');
    line += condition;
    line.push_back(',');
    AppendNumber(line, answer);
    line.push_back(',');
    AppendNumber(line, rtMs);
    line.push_back(',');
    return line;
}

// The bound applies to the digits before any sign is applied, so with maxValue 1, "-1" passes and
// "-5" fails. Eighteen nines stay below 2^63, which is why the length check makes overflow
// impossible.
bool ReadWholeNumber(std::string_view text, bool allowMinus, int64_t maxValue, int64_t* value) {
    bool negative = false;
    if (allowMinus && !text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18) return false;  // 18 digits cannot overflow 64 bits
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    if (result > maxValue) return false;
    *value = negative ? -result : result;
    return true;
}

// Fields are found from both ends. For example, "3,a,b,1,250," loses its last comma; the last
// comma left precedes 250, the one before it precedes 1, and the first follows 3, so the condition
// is "a,b". A line with its only comma at position 0 fails the order check.
bool ReadResultLine(std::string_view line, ResultLineFields* fields) {
    if (line.empty() || line.back() != ',') return false;
    line.remove_suffix(1);
    const size_t rtComma = line.rfind(',');
    if (rtComma == std::string_view::npos) return false;
    const size_t answerComma = line.rfind(',', rtComma == 0 ? 0 : rtComma - 1);
    const size_t numberComma = line.find(',');
    if (answerComma == std::string_view::npos || answerComma >= rtComma || numberComma >= answerComma) return false;
    int64_t number, answer, rt;
    if (!ReadWholeNumber(line.substr(0, numberComma), false, INT32_MAX, &number) ||
        !ReadWholeNumber(line.substr(answerComma + 1, rtComma - answerComma - 1), true, 1, &answer) || answer < -1 ||
        !ReadWholeNumber(line.substr(rtComma + 1), false, UINT32_MAX, &rt)) {
        return false;
    }
    fields->number = static_cast<int32_t>(number);
    fields->condition = std::string(line.substr(numberComma + 1, answerComma - numberComma - 1));
    fields->answer = static_cast<int32_t>(answer);
    fields->rtMs = static_cast<uint32_t>(rt);
    return true;
}

bool WriteResultLines(const Presenter& presenter, LineWriter& out, int32_t trials) {
    // Never writes more lines than the presenter has trials.
    return WriteTrialLines(presenter.setup.label, presenter.trials, std::min(trials, presenter.trialCount), out);
}

bool WriteTrialLines(const std::string& label, const Trial* trials, int32_t count, LineWriter& out) {
    // The header is written even when there are no trials. Each trial's stimulus and condition
    // must exist, because both are dereferenced.
    if (!out.Write(ResultHeader(label) + "\r\n")) return false;
    for (int32_t i = 0; i < count; ++i) {
        const Trial& trial = trials[i];
        if (!out.Write(ResultLine(i + 1, *trial.stimulus->condition, trial.answer, trial.rtMs) + "\r\n")) return false;
    }
    return true;
}
