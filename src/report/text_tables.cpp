// The report as text for the console: the run, the table per condition, the timing, the warnings.
#include <algorithm>

#include "report/report.h"

namespace report {

namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell: the first to the left, the others to the right.
std::string Table(const std::vector<Row>& rows, bool numbers = true) {
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
            line += c == 0 ? row[c] + pad : numbers ? "  " + pad + row[c] : "  " + row[c] + pad;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string Ms(const Summary& s, double value) { return s.n ? Fixed(value, 1) : "-"; }
std::string Whole(const Summary& s, double value) { return s.n ? Fixed(value, 0) : "-"; }

std::string Signed(double value, int decimals) {
    const std::string text = Fixed(value, decimals);
    return value > 0 && text.find_first_not_of("0.") != std::string::npos ? "+" + text : text;
}

std::string Counted(size_t part, size_t whole) { return std::to_string(part) + " (" + Percent(part, whole) + ")"; }

}  // namespace

std::string TextTables(const Report& r) {
    const ConditionStats& total = r.conditions.back();
    std::string out = "Run\n";
    std::vector<Row> run = {{"result file", r.resultName}};
    if (!r.journal.empty()) run = {{"INCOMPLETE RUN", "read from the journal " + r.journal}};
    if (!r.when.empty()) run.push_back({"date and time", r.when});
    run.push_back({"label", Shown(r, r.result.label)});
    run.push_back({"trials", std::to_string(total.trials) + ": " + std::to_string(total.left + total.right) +
                                 " answered, " + std::to_string(total.none) + " no response"});
    run.push_back({"setup", r.setup.found ? "setup.txt beside it, " + std::to_string(r.setup.groups.size()) + " groups"
                                          : "no setup.txt beside it"});
    run.push_back({"timing log", r.hasTiming ? r.timingName : r.timingName.empty() ? "none" : r.timingName + " (left out)"});
    out += Table(run, false);

    out += "\nPer condition (reaction times in ms)\n";
    std::vector<Row> rows = {{Shown(r, r.result.label) == "(none)" ? "condition" : Shown(r, r.result.label), "side",
                              "trials", "left", "right", "none", "correct", "mean", "median", "SD", "min", "max",
                              "correct: mean", "median"}};
    for (size_t c = 0; c < r.conditions.size(); ++c) {
        const ConditionStats& s = r.conditions[c];
        const bool all = c + 1 == r.conditions.size();
        const std::string side = all ? "" : s.side == 0 ? "L" : s.side == 1 ? "R" : s.side == -1 ? "other" : "?";
        rows.push_back({all ? "all trials" : Shown(r, s.condition), side, std::to_string(s.trials),
                        std::to_string(s.left), std::to_string(s.right), std::to_string(s.none),
                        s.scored ? Counted(s.correct, s.scoredTrials) : "-", Ms(s.answered, s.answered.mean),
                        Ms(s.answered, s.answered.median), Ms(s.answered, s.answered.sd), Whole(s.answered, s.answered.min),
                        Whole(s.answered, s.answered.max), Ms(s.correctRt, s.correctRt.mean),
                        Ms(s.correctRt, s.correctRt.median)});
    }
    out += Table(rows);
    out += "  (reaction times of answered trials; correct: the answer on the group's side L or R, of all its trials)\n";

    if (r.hasTiming) {
        const TimingStats& t = r.timingStats;
        out += "\nScreen durations (from the timing log; error = shown minus asked, in ms)\n";
        std::vector<Row> timing = {{"screen", "screens", "within 1 ms", "within 2 ms", "mean error", "median", "min", "max"}};
        for (const DurationStats* d : {&t.blank, &t.fixation, &t.both}) {
            timing.push_back({d->screen, std::to_string(d->screens), Counted(d->within1, d->screens),
                              Counted(d->within2, d->screens), Signed(d->errorMs.mean, 2),
                              Signed(d->errorMs.median, 2), Signed(d->errorMs.min, 2), Signed(d->errorMs.max, 2)});
        }
        out += Table(timing);
        out += "  request to onset: median " + Fixed(t.requestMs.median, 2) + " ms, 95% within " + Fixed(t.request95, 2) +
               " ms, max " + Fixed(t.requestMs.max, 2) + " ms (" + std::to_string(t.requestMs.n) + " screens)\n";
        if (t.hasMissed) {
            out += "  missed frames: " + std::to_string(t.missedFrames) + " on " + std::to_string(t.screensWithMissed) +
                   " screens\n";
        }
    }
    if (!r.warnings.empty()) {
        out += "\nWarnings\n";
        for (const std::string& w : r.warnings) out += "  ! " + w + "\n";
    }
    if (!r.notes.empty()) {
        out += "\nNotes\n";
        for (const std::string& n : r.notes) out += "  - " + n + "\n";
    }
    return out;
}

}  // namespace report
