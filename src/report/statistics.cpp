// Means, medians and shares, computed the same way on every system.
#include "report/statistics.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace report {

namespace {

// Counts one judged screen into one row. The two bands are nested, so an error of −0.8 ms adds to
// both within1 and within2, while 1.5 ms adds only to within2. The two error lists are kept in
// step with each other and are summarised only after the whole log has been read.
void AddDuration(DurationStats& stats, const DurationJudgement& judged, std::vector<double>& errors,
                 std::vector<double>& askedErrors) {
    ++stats.screens;
    const double size = std::fabs(judged.errorMs);
    if (size <= 1.0) ++stats.within1;
    if (size <= 2.0) ++stats.within2;
    if (judged.byFrames) ++stats.byFrames;
    if (judged.exact) ++stats.exact;
    errors.push_back(judged.errorMs);
    askedErrors.push_back(judged.askedErrorMs);
}

}  // namespace

// Nearest rank on a 1-based rank of ceil(q × n). For example, n = 20 and q = 0.95 give rank 19,
// which is sorted[18]. A q of 0 gives rank 0, which is clamped to the first value. An empty list
// gives 0.
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Takes the values by value, so sorting here leaves the caller's vector alone. With no values it
// returns n = 0 and every other field 0.
Summary Summarise(std::vector<double> values) {
    Summary s;
    s.n = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(s.n);
    const size_t half = s.n / 2;
    // An odd n takes the middle value: 3, 5, 9 gives 5. An even n averages the two middle values:
    // 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5.
    s.median = s.n % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
    double squares = 0;
    for (double v : values) squares += (v - s.mean) * (v - s.mean);
    s.sd = s.n > 1 ? std::sqrt(squares / static_cast<double>(s.n - 1)) : 0;
    // The list was sorted above, so its ends are the minimum and the maximum.
    s.min = values.front();
    s.max = values.back();
    return s;
}

// Skips the last row, which is the run's total and has an empty condition, so a trial whose
// condition is empty still maps to its own row. at() throws if a trial's condition has no row, so
// the table must come from ConditionTable on this same result.
std::vector<size_t> ConditionIndex(const ResultFile& result, const std::vector<ConditionStats>& table) {
    std::unordered_map<std::string, size_t> rows;
    for (size_t r = 0; r + 1 < table.size(); ++r) rows.emplace(table[r].condition, r);
    std::vector<size_t> index;
    index.reserve(result.trials.size());
    for (const ResultTrial& trial : result.trials) index.push_back(rows.at(trial.condition));
    return index;
}

// An unanswered trial has an answer that is neither 0 nor 1, so in a scored condition it counts as
// 0, not correct, rather than −1.
int CorrectOf(const ResultTrial& trial, const ConditionStats& condition) {
    if (!condition.scored) return -1;
    return trial.answer == condition.side ? 1 : 0;
}

// Builds the rows in the first pass and counts in the second. Without a setup every side is
// kNoSuchCondition, so no row is scored.
std::vector<ConditionStats> ConditionTable(const ResultFile& result, const RunSetup& setup) {
    std::vector<ConditionStats> table;
    std::unordered_set<std::string> seen;
    for (const ResultTrial& trial : result.trials) {
        if (!seen.insert(trial.condition).second) continue;
        ConditionStats& row = table.emplace_back();
        row.condition = trial.condition;
        row.side = setup.found ? SideOfCondition(setup, trial.condition) : kNoSuchCondition;
        // Only the sides 0 and 1 are scored. The values −1 (another letter), −2 (no such
        // condition) and −3 (the groups disagree) all leave accuracy off for that row.
        row.scored = row.side == 0 || row.side == 1;
    }
    // The reference is taken after the last emplace_back and the table never grows after this, so
    // `total` stays valid.
    table.emplace_back();  // the whole run
    ConditionStats& total = table.back();
    // The total row must already be present here, because ConditionIndex leaves out the last row.
    const std::vector<size_t> index = ConditionIndex(result, table);
    // One reaction-time list per table row, in the same positions as the rows, summarised once
    // every trial has been counted.
    std::vector<std::vector<double>> answered(table.size()), correct(table.size());
    for (size_t i = 0; i < result.trials.size(); ++i) {
        const ResultTrial& trial = result.trials[i];
        // Each trial counts in its own row and in the total. Answer 0 is left, 1 is right, and any
        // other value is none.
        for (ConditionStats* row : {&table[index[i]], &total}) {
            ++row->trials;
            (trial.answer == 0 ? row->left : trial.answer == 1 ? row->right : row->none) += 1;
        }
        const ConditionStats& own = table[index[i]];
        // The trial's own row and the total, which is always the last row.
        const size_t slots[] = {index[i], table.size() - 1};
        // The total's scoredTrials grows only through scored conditions, so the run's accuracy is
        // correct / scoredTrials over those conditions alone.
        if (own.scored) {
            for (size_t slot : slots) ++table[slot].scoredTrials;
        }
        // Unanswered trials are left out of the reaction times.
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
    // The total counts as scored when at least one condition is scored.
    total.scored = false;
    for (size_t r = 0; r + 1 < table.size(); ++r) total.scored = total.scored || table[r].scored;
    for (size_t r = 0; r < table.size(); ++r) {
        table[r].answered = Summarise(std::move(answered[r]));
        table[r].correctRt = Summarise(std::move(correct[r]));
    }
    return table;
}

// Only blank and fixation screens that carry an error are judged. The µs become ms, so 1500 µs is
// 1.5 ms.
std::optional<DurationJudgement> JudgeDuration(const TimingScreen& screen) {
    if (!screen.errorUs || (screen.kind != ScreenKind::Blank && screen.kind != ScreenKind::Fixation)) return std::nullopt;
    DurationJudgement judged;
    judged.askedErrorMs = static_cast<double>(*screen.errorUs) / 1000.0;
    judged.errorMs = judged.askedErrorMs;
    // Judging by frames needs the screen locked, every frame field present and a period above
    // zero. Otherwise the screen is judged against its asked ms.
    judged.byFrames = LockedToRefresh(screen) && screen.shownUs && screen.framesAsked && screen.framesShown &&
                      screen.periodNs && *screen.periodNs > 0;
    if (judged.byFrames) {
        // In doubles: a hostile log's numbers must not overflow, and the ms are only shown.
        judged.errorMs = static_cast<double>(*screen.shownUs) / 1000.0 -
                         static_cast<double>(*screen.framesAsked) * static_cast<double>(*screen.periodNs) / 1e6;
        // For example, 50100 µs shown for 3 frames asked at 16,666,667 ns gives 50.1 − 50.000001,
        // about 0.1 ms.
        judged.exact = *screen.framesShown == *screen.framesAsked;
    }
    return judged;
}

// Reads the log in a single pass. Index 0 of each list array is blank, 1 is fixation and 2 is both
// together.
TimingStats TimingTable(const TimingFile& log) {
    TimingStats stats;
    stats.blank.screen = "blank";
    stats.fixation.screen = "fixation";
    stats.both.screen = "blank and fixation";
    std::vector<double> errors[3], askedErrors[3], request;
    const TimingScreen* lost = nullptr;
    for (const TimingScreen& screen : log.screens) {
        const bool locked = LockedToRefresh(screen);
        if (const std::optional<DurationJudgement> judged = JudgeDuration(screen)) {
            // JudgeDuration returns a value only for blank and fixation screens, so any screen
            // that is not blank is fixation here.
            const size_t own = screen.kind == ScreenKind::Blank ? 0 : 1;
            AddDuration(own == 0 ? stats.blank : stats.fixation, *judged, errors[own], askedErrors[own]);
            AddDuration(stats.both, *judged, errors[2], askedErrors[2]);
        }
        // A locked screen's request value is counted as left out rather than summarised.
        if (screen.requestUs && locked) ++stats.requestLeftOut;
        else if (screen.requestUs) request.push_back(static_cast<double>(*screen.requestUs) / 1000.0);
        if (screen.framesMissed && *screen.framesMissed > 0) {
            stats.missedFrames += *screen.framesMissed;
            ++stats.screensWithMissed;
        }
        // The post-increment counts every locked screen but takes the period from the first one
        // only. A missing period becomes 0.
        if (locked && stats.lockedScreens++ == 0) stats.periodNs = screen.periodNs.value_or(0);
        // Keeps the first unlocked screen that follows a locked one. Later unlocked screens do not
        // replace it.
        if (!locked && stats.lockedScreens > 0 && lost == nullptr) lost = &screen;
    }
    stats.hasRefresh = log.hasRefresh;
    stats.hasMissed = log.hasMissed;
    if (lost != nullptr) {
        stats.lostLock = true;
        stats.lostAtTrial = lost->trial;
        stats.lostAtScreen = lost->kind;
    }
    // The reason stands on the line where the run went unlocked (the first, when it never was
    // locked); any other note is the next best.
    const TimingScreen* unlocked = lost != nullptr || log.screens.empty() ? lost : &log.screens[0];
    // When the lock was never lost and the first screen is locked, no reason is given.
    if (unlocked != nullptr && !LockedToRefresh(*unlocked)) {
        stats.unlockedWhy = unlocked->note;
        // Falls back to the first non-empty note in log order.
        for (size_t s = 0; s < log.screens.size() && stats.unlockedWhy.empty(); ++s) stats.unlockedWhy = log.screens[s].note;
    }
    // The rows are listed in the same order as the indexes of the error lists.
    DurationStats* rows[] = {&stats.blank, &stats.fixation, &stats.both};
    for (size_t row = 0; row < 3; ++row) {
        rows[row]->errorMs = Summarise(std::move(errors[row]));
        rows[row]->askedErrorMs = Summarise(std::move(askedErrors[row]));
    }
    // Sorted here because Quantile needs ascending values. The 95th percentile is read before the
    // list is moved into Summarise.
    std::sort(request.begin(), request.end());
    stats.request95 = Quantile(request, 0.95);
    stats.requestMs = Summarise(std::move(request));
    return stats;
}

}  // namespace report
