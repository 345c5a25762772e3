// Means, medians and shares, computed the same way on every system.
#include "report/statistics.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace report {

namespace {

void AddDuration(DurationStats& stats, double errorMs, std::vector<double>& all) {
    ++stats.screens;
    const double size = std::fabs(errorMs);
    if (size <= 1.0) ++stats.within1;
    if (size <= 2.0) ++stats.within2;
    all.push_back(errorMs);
}

}  // namespace

double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

Summary Summarise(std::vector<double> values) {
    Summary s;
    s.n = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(s.n);
    const size_t half = s.n / 2;
    s.median = s.n % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    double squares = 0;
    for (double v : values) squares += (v - s.mean) * (v - s.mean);
    s.sd = s.n > 1 ? std::sqrt(squares / static_cast<double>(s.n - 1)) : 0;
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::vector<size_t> ConditionIndex(const ResultFile& result, const std::vector<ConditionStats>& table) {
    std::unordered_map<std::string, size_t> rows;
    for (size_t r = 0; r + 1 < table.size(); ++r) rows.emplace(table[r].condition, r);
    std::vector<size_t> index;
    index.reserve(result.trials.size());
    for (const ResultTrial& trial : result.trials) index.push_back(rows.at(trial.condition));
    return index;
}

int CorrectOf(const ResultTrial& trial, const ConditionStats& condition) {
    if (!condition.scored) return -1;
    return trial.answer == condition.side ? 1 : 0;
}

std::vector<ConditionStats> ConditionTable(const ResultFile& result, const RunSetup& setup) {
    std::vector<ConditionStats> table;
    std::unordered_set<std::string> seen;
    for (const ResultTrial& trial : result.trials) {
        if (!seen.insert(trial.condition).second) continue;
        ConditionStats& row = table.emplace_back();
        row.condition = trial.condition;
        row.side = setup.found ? SideOfCondition(setup, trial.condition) : kNoSuchCondition;
        row.scored = row.side == 0 || row.side == 1;
    }
    table.emplace_back();  // the whole run
    ConditionStats& total = table.back();
    const std::vector<size_t> index = ConditionIndex(result, table);
    std::vector<std::vector<double>> answered(table.size()), correct(table.size());
    for (size_t i = 0; i < result.trials.size(); ++i) {
        const ResultTrial& trial = result.trials[i];
        for (ConditionStats* row : {&table[index[i]], &total}) {
            ++row->trials;
            (trial.answer == 0 ? row->left : trial.answer == 1 ? row->right : row->none) += 1;
        }
        const ConditionStats& own = table[index[i]];
        const size_t slots[] = {index[i], table.size() - 1};
        if (own.scored) {
            for (size_t slot : slots) ++table[slot].scoredTrials;
        }
        if (trial.answer >= 0) {
            for (size_t slot : slots) answered[slot].push_back(trial.rtMs);
        }
        if (CorrectOf(trial, own) == 1) {
            for (size_t slot : slots) {
                ++table[slot].correct;
                correct[slot].push_back(trial.rtMs);
            }
        }
    }
    total.scored = false;
    for (size_t r = 0; r + 1 < table.size(); ++r) total.scored = total.scored || table[r].scored;
    for (size_t r = 0; r < table.size(); ++r) {
        table[r].answered = Summarise(std::move(answered[r]));
        table[r].correctRt = Summarise(std::move(correct[r]));
    }
    return table;
}

TimingStats TimingTable(const TimingFile& log) {
    TimingStats stats;
    stats.blank.screen = "blank";
    stats.fixation.screen = "fixation";
    stats.both.screen = "blank and fixation";
    std::vector<double> blank, fixation, both, request, marker, answerMarker;
    for (const TimingScreen& screen : log.screens) {
        if (screen.errorUs && (screen.kind == ScreenKind::Blank || screen.kind == ScreenKind::Fixation)) {
            const double errorMs = static_cast<double>(*screen.errorUs) / 1000.0;
            if (screen.kind == ScreenKind::Blank) AddDuration(stats.blank, errorMs, blank);
            else AddDuration(stats.fixation, errorMs, fixation);
            AddDuration(stats.both, errorMs, both);
        }
        if (screen.requestUs) request.push_back(static_cast<double>(*screen.requestUs) / 1000.0);
        if (screen.missed && *screen.missed > 0) {
            stats.missedFrames += *screen.missed;
            ++stats.screensWithMissed;
        }
        if (screen.markerUs && screen.onsetUs) marker.push_back(static_cast<double>(*screen.markerUs - *screen.onsetUs) / 1000.0);
        if (screen.answerMarkerUs && screen.keyUs) {
            answerMarker.push_back(static_cast<double>(*screen.answerMarkerUs - *screen.keyUs) / 1000.0);
        }
    }
    stats.hasMarkers = log.hasMarkers;
    stats.markerMs = Summarise(std::move(marker));
    stats.answerMarkerMs = Summarise(std::move(answerMarker));
    stats.hasMissed = log.hasMissed;
    stats.blank.errorMs = Summarise(std::move(blank));
    stats.fixation.errorMs = Summarise(std::move(fixation));
    stats.both.errorMs = Summarise(std::move(both));
    std::sort(request.begin(), request.end());
    stats.request95 = Quantile(request, 0.95);
    stats.requestMs = Summarise(std::move(request));
    return stats;
}

}  // namespace report
