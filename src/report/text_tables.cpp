// The report as text for the console: the run, the table per condition, the timing, the warnings.
#include <algorithm>

#include "report/report.h"

namespace report {

namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell: the first to the left, the others to the right.
std::string Table(const std::vector<Row>& rows, bool numbers = true) {
    // Rows may differ in length, so the widths grow to the longest row, with new columns starting
    // at zero. DisplayWidth counts terminal columns rather than bytes, so a wide character counts
    // as two and a multibyte UTF-8 character is not counted as several.
    std::vector<size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const Row& row : rows) {
        std::string line = "  ";
        for (size_t c = 0; c < row.size(); ++c) {
            // The pad is never negative, since widths[c] is the largest width of column c over
            // every row, this one included. For example, a column 5 wide holding "12" gets 3
            // spaces.
            const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
            // The first column pads after its text. Every other column starts with a two-space gap
            // and is right-aligned (pad first) when `numbers` is set, otherwise left-aligned. With
            // numbers, a width of 5 and the cell "12", this appends "  " + "   " + "12".
            line += c == 0 ? row[c] + pad : numbers ? "  " + pad + row[c] : "  " + row[c] + pad;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// A summary with no values (n zero) shows "-" rather than a zero mean. Ms keeps one decimal and
// Whole keeps none.
std::string Ms(const Summary& s, double value) { return s.n ? Fixed(value, 1) : "-"; }
std::string Whole(const Summary& s, double value) { return s.n ? Fixed(value, 0) : "-"; }

std::string Signed(double value, int decimals) {
    const std::string text = Fixed(value, decimals);
    // The sign goes by the rounded text, so a value that rounds to zero gets no "+". With 2
    // decimals, 0.004 gives "0.00" without a sign, while 0.006 gives "+0.01".
    return value > 0 && text.find_first_not_of("0.") != std::string::npos ? "+" + text : text;
}

std::string DurationTable(const TimingStats& t) {
    // When no screen in the combined row was judged by frames, the shorter eight-column table
    // without frame columns is used.
    if (t.both.byFrames == 0) {
        std::string out = "\nScreen durations (from the timing log; error = shown minus asked, in ms)\n";
        std::vector<Row> timing = {{"screen", "screens", "within 1 ms", "within 2 ms", "mean error", "median", "min", "max"}};
        // There are always three rows, in this order: blank, fixation, and both together.
        for (const DurationStats* d : {&t.blank, &t.fixation, &t.both}) {
            timing.push_back({d->screen, std::to_string(d->screens), Counted(d->within1, d->screens),
                              Counted(d->within2, d->screens), Signed(d->errorMs.mean, 2),
                              Signed(d->errorMs.median, 2), Signed(d->errorMs.min, 2), Signed(d->errorMs.max, 2)});
        }
        return out + Table(timing);
    }
    // Locked to the refresh: a screen rightly stands whole frames, so it is judged by them.
    std::string out = "\nScreen durations (from the timing log, locked to the refresh, " + FrameText(t) +
                      "; error = shown minus the frames asked, in ms)\n";
    // The last three columns repeat "min" and "max" for the error against the asked milliseconds.
    // The earlier ones are for the error against the frames asked.
    std::vector<Row> timing = {{"screen", "screens", "exact frames", "within 1 ms", "within 2 ms", "mean error",
                                "median", "min", "max", "shown - asked ms: mean", "min", "max"}};
    for (const DurationStats* d : {&t.blank, &t.fixation, &t.both}) {
        // A row with no frame-judged screens shows "-" for exact frames, not a count out of zero.
        // The 1 ms and 2 ms counts are always out of all its screens.
        timing.push_back({d->screen, std::to_string(d->screens), d->byFrames ? Counted(d->exact, d->byFrames) : "-",
                          Counted(d->within1, d->screens), Counted(d->within2, d->screens), Signed(d->errorMs.mean, 2),
                          Signed(d->errorMs.median, 2), Signed(d->errorMs.min, 2), Signed(d->errorMs.max, 2),
                          Signed(d->askedErrorMs.mean, 2), Signed(d->askedErrorMs.min, 2),
                          Signed(d->askedErrorMs.max, 2)});
    }
    out += Table(timing);
    // The footnote takes its counts from the combined row, not from blank or fixation.
    out += "  (exact frames: of the " + std::to_string(t.both.byFrames) + " screens that stood between two vblanks";
    // The rest are named only when some screens were not frame-judged. For example, 200 screens
    // with 180 judged by frames adds "the other 20".
    if (t.both.byFrames < t.both.screens) {
        out += "; the other " + std::to_string(t.both.screens - t.both.byFrames) + " are judged against the asked ms";
    }
    return out + "; shown - asked ms: against the asked ms, which a screen standing exactly its frames misses by "
                 "their rounding, no fault)\n";
}

// This adds the request-to-onset line, the missed-frame line and the marker line under the
// duration table.
std::string TimingTables(const TimingStats& t) {
    std::string out = DurationTable(t);
    const std::string numbers = "median " + Fixed(t.requestMs.median, 2) + " ms, 95% within " + Fixed(t.request95, 2) +
                                " ms, max " + Fixed(t.requestMs.max, 2) + " ms (" + std::to_string(t.requestMs.n) +
                                " screens)";
    const std::string why = "a screen locked to the refresh is handed over right after the previous screen's onset, "
                            "so the span is about that screen's duration, not a delay";
    // There are three cases. With nothing left out, the plain numbers are shown. With nothing
    // measured (n zero), only the reason is shown. Otherwise the numbers cover the screens not
    // locked, followed by how many were left out: for example, 50 measured and 150 left out takes
    // the last branch.
    if (t.requestLeftOut == 0) out += "  request to onset: " + numbers + "\n";
    else if (t.requestMs.n == 0) out += "  request to onset: left out (" + why + ")\n";
    else {
        out += "  request to onset of the screens not locked: " + numbers + "; left out for the " +
               std::to_string(t.requestLeftOut) + " locked (" + why + ")\n";
    }
    // This line appears only when the log had a missed-frames column.
    if (t.hasMissed) {
        out += "  missed frames: " + std::to_string(t.missedFrames) + " on " + std::to_string(t.screensWithMissed) +
               " screens\n";
    }
    if (t.hasMarkers) out += "  " + MarkerLine(t) + "\n";
    return out;
}

// Rounds are numbered from 1 in the order stored, each followed by the span of trials it covers.
std::string PracticeTable(const Report& r) {
    std::string out = "\nPractice (" + r.practiceName + ", reaction times in ms)\n";
    std::vector<Row> rows = {{"round", "trials", "answered", "none", "correct", "mean", "median"}};
    for (size_t i = 0; i < r.practiceRounds.size(); ++i) {
        const PracticeRound& round = r.practiceRounds[i];
        const ConditionStats& t = round.total;
        // "Answered" is left plus right. "Correct" is counted out of the scored trials, or shown
        // as "-" for a round that is not scored.
        rows.push_back({std::to_string(i + 1) + " (trials " + std::to_string(round.first) + "-" + std::to_string(round.last) + ")",
                        std::to_string(t.trials), std::to_string(t.left + t.right), std::to_string(t.none),
                        t.scored ? Counted(t.correct, t.scoredTrials) : "-", Ms(t.answered, t.answered.mean),
                        Ms(t.answered, t.answered.median)});
    }
    return out + Table(rows);
}

}  // namespace

std::string TextTables(const Report& r) {
    // The last condition is the total over all trials. The list must not be empty, since back() on
    // an empty vector is undefined.
    const ConditionStats& total = r.conditions.back();
    std::string out = "Run\n";
    std::vector<Row> run = {{"result file", r.resultName}};
    // An incomplete run replaces the whole table begun above, so the result file's name is not
    // shown for it.
    if (!r.journal.empty()) run = {{"INCOMPLETE RUN", "read from the journal " + r.journal}};
    if (!r.participant.empty()) run.push_back({"participant", r.participant});
    if (!r.when.empty()) run.push_back({"date and time", r.when});
    run.push_back({"label", Shown(r, r.result.label)});
    run.push_back({"trials", std::to_string(total.trials) + ": " + std::to_string(total.left + total.right) +
                                 " answered, " + std::to_string(total.none) + " no response"});
    run.push_back({"setup", r.setup.found ? "setup.txt beside it, " + std::to_string(r.setup.groups.size()) + " groups"
                                          : "no setup.txt beside it"});
    // The timing log row shows the name when it is used, "none" when there is no name, and the
    // name with "(left out)" when the log is named but not used.
    run.push_back({"timing log", r.hasTiming ? r.timingName : r.timingName.empty() ? "none" : r.timingName + " (left out)"});
    if (!r.restsAfter.empty()) {
        std::string rests;
        // For example, rests after trials 40 and 80 give "after trials 40, 80".
        for (const int32_t after : r.restsAfter) rests += (rests.empty() ? "" : ", ") + std::to_string(after);
        run.push_back({"rests", "after trials " + rests});
    }
    // The run table holds text, so its second column is left-aligned.
    out += Table(run, false);
    if (!r.practiceName.empty()) out += PracticeTable(r);

    out += "\nPer condition (reaction times in ms)\n";
    // The first header cell is the run's label when it has one, or "condition" when the label
    // shows as "(none)".
    std::vector<Row> rows = {{Shown(r, r.result.label) == "(none)" ? "condition" : Shown(r, r.result.label), "side",
                              "trials", "left", "right", "none", "correct", "mean", "median", "SD", "min", "max",
                              "correct: mean", "median"}};
    for (size_t c = 0; c < r.conditions.size(); ++c) {
        const ConditionStats& s = r.conditions[c];
        // The last row is the total. It is named "all trials" and has no side.
        const bool all = c + 1 == r.conditions.size();
        // Side 0 is L, 1 is R and -1 is "other". Any other value shows as "?".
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

    // Timing tables appear only when a timing log was read and used.
    if (r.hasTiming) out += TimingTables(r.timingStats);
    // Warnings and notes each get a section only when there is at least one, marked "!" and "-"
    // respectively.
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
