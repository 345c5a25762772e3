// Writes the dated result file: a header and one CR LF line per trial, each handed to the system at once.
#include "results/results.h"

#include <cstdio>

#include "results/csv_lines.h"

namespace {

// Beyond this many taken names something other than a same-second collision is wrong.
constexpr int kMaxNameSuffix = 9999;

}  // namespace

std::string ResultFileName(const plat::LocalDateTime& time, const std::string& participant) {
    char date[64];
    std::snprintf(date, sizeof date, "%d%02d%02d_%02d%02d_%02d.csv", static_cast<int>(time.year),
                  static_cast<int>(time.month), static_cast<int>(time.day), static_cast<int>(time.hour),
                  static_cast<int>(time.minute), static_cast<int>(time.second));
    return participant.empty() ? "result" + std::string(date) : "result_" + participant + "_" + date;
}

plat::FileHandle CreateResultFile(const std::string& baseName, std::string* usedName) {
    const std::string stem = baseName.substr(0, baseName.size() - 4);  // without ".csv"
    std::string name = baseName;
    for (int suffix = 2;; ++suffix) {
        bool taken = false;
        plat::FileHandle file = plat::CreateNewFile(name.c_str(), &taken);
        if (file != nullptr) {
            *usedName = name;
            return file;
        }
        if (!taken || suffix > kMaxNameSuffix) return nullptr;
        name = stem + "_" + std::to_string(suffix) + ".csv";
    }
}

bool WriteResultLines(const Presenter& presenter, plat::FileHandle file) {
    return WriteTrialLines(presenter.setup.label, presenter.trials, presenter.trialCount, file);
}

bool WriteTrialLines(const std::string& label, const Trial* trials, int32_t count, plat::FileHandle file) {
    LineWriter out(file);
    if (!out.Write("num," + label + ",ans(L:0 R:1),rt\r\n")) return false;
    std::string line;
    for (int32_t i = 0; i < count; ++i) {
        const Trial& trial = trials[i];
        line.clear();
        AppendNumber(line, i + 1);
        line.push_back(',');
        line += *trial.stimulus->condition;
        line.push_back(',');
        AppendNumber(line, trial.answer);
        line.push_back(',');
        AppendNumber(line, trial.rtMs);
        line += ",\r\n";
        if (!out.Write(line)) return false;
    }
    return true;
}

bool WriteResults(const Presenter& presenter, std::string* usedName) {
    plat::LocalDateTime now{};
    if (!plat::ToLocalTime(plat::CalendarSeconds(), &now)) return false;
    std::string name;
    plat::FileHandle file = CreateResultFile(ResultFileName(now, presenter.participant), &name);
    if (file == nullptr) return false;
    if (usedName != nullptr) *usedName = name;
    return FinishFile(file, WriteResultLines(presenter, file));
}
