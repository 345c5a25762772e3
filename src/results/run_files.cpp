// The practice file, the names of a session's files, and the ids a folder's files carry.
#include "results/run_files.h"

#include "results/csv_lines.h"
#include "results/results.h"

namespace {

constexpr const char* kResultPrefix = "result";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
    if (text.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        if (Lower(text[i]) != Lower(start[i])) return false;
    }
    return true;
}

bool Digits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// "_YYYYMMDD_HHMM_SS" at `at`.
bool DateAt(const std::string& name, size_t at) {
    return at < name.size() && name[at] == '_' && Digits(name, at + 1, 8) && at + 9 < name.size() && name[at + 9] == '_' &&
           Digits(name, at + 10, 4) && at + 14 < name.size() && name[at + 14] == '_' && Digits(name, at + 15, 2);
}

}  // namespace

std::string SiblingName(const std::string& resultName, const std::string& prefix) {
    const std::string result = kResultPrefix;
    if (resultName.compare(0, result.size(), result) != 0) return std::string();
    return prefix + resultName.substr(result.size());
}

std::string PracticeFileName(const std::string& resultName) { return SiblingName(resultName, "practice"); }
std::string PracticeTimingName(const std::string& resultName) { return SiblingName(resultName, "practicetiming"); }

bool WritePracticeFile(const Presenter& presenter, const std::string& resultName) {
    const std::string name = PracticeFileName(resultName);
    if (name.empty()) return false;
    bool taken = false;
    plat::FileHandle file = plat::CreateNewFile(name.c_str(), &taken);
    if (file == nullptr) return false;
    const int32_t count = presenter.practiceCount * presenter.practiceRoundsRun;
    return FinishFile(file, WriteTrialLines(presenter.setup.label, presenter.practiceTrials, count, file));
}

bool ParticipantUsed(const std::vector<std::string>& names, const std::string& id) {
    for (const std::string& name : names) {
        for (const char* prefix : {"result_", "practice_"}) {
            const std::string start = prefix + id;
            if (StartsWithIgnoringCase(name, start) && DateAt(name, start.size())) return true;
        }
    }
    return false;
}

std::string ParticipantOfName(const std::string& name) {
    for (const char* prefix : {"result_", "practice_", "timing_", "practicetiming_"}) {
        const std::string start = prefix;
        if (name.compare(0, start.size(), start) != 0) continue;
        // The id may hold '_' itself: the date is the last thing before the suffix and extension.
        for (size_t at = name.size(); at-- > start.size();) {
            if (DateAt(name, at)) return name.substr(start.size(), at - start.size());
        }
    }
    return std::string();
}
