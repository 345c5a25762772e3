// The page: one HTML file with its style and plots inline, readable on a phone, printable on A4.
#include "report/svg_plots.h"

namespace report {

namespace {

// The whole style sheet goes inline into the page's style element, so the file needs nothing
// beside it. Plots take two columns from 70rem wide and in print, SVG text grows below 40rem, and
// printing uses A4 with 11 mm margins.
constexpr const char* kStyle = R"(
:root{--ink:#1d2733;--muted:#5b6775;--line:#dde2e8;--soft:#f3f5f8;--warn:#fff4e5;--warnline:#e8590c}
*{box-sizing:border-box}
body{margin:0;color:var(--ink);background:#fff;line-height:1.45;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","Noto Sans CJK JP","Hiragino Sans","Yu Gothic",Meiryo,sans-serif}
main{max-width:62rem;margin:0 auto;padding:1.25rem 1rem 2.5rem}
h1{font-size:1.45rem;margin:0}
#incomplete{color:var(--warnline)}
h2{font-size:1.05rem;margin:1.6rem 0 .5rem;padding-bottom:.2rem;border-bottom:2px solid var(--line)}
.sub{color:var(--muted);margin:.15rem 0 1rem;word-break:break-all}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(8.5rem,1fr));gap:.6rem}
.card{background:var(--soft);border-radius:.5rem;padding:.55rem .8rem}
.card b{display:block;font-size:1.35rem;font-variant-numeric:tabular-nums}
.card span{color:var(--muted);font-size:.8rem}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-size:.86rem;font-variant-numeric:tabular-nums}
th,td{padding:.3rem .45rem;text-align:right;border-bottom:1px solid var(--line);white-space:nowrap}
th{font-weight:600;color:var(--muted);font-size:.78rem}
th:first-child,td:first-child{text-align:left}
tr.total td{font-weight:600;border-top:2px solid var(--line)}
table.dense th,table.dense td{padding:.3rem .2rem}
.swatch{display:inline-block;width:.7em;height:.7em;border-radius:50%;margin-right:.4em}
.warnings{background:var(--warn);border-left:4px solid var(--warnline);border-radius:.3rem;padding:.5rem 1rem;margin:1rem 0}
.warnings li,.notes li{margin:.2rem 0}
.notes{color:var(--muted);font-size:.88rem}
.plots{display:grid;grid-template-columns:1fr;gap:.4rem 1.2rem}
figure{margin:.4rem 0;break-inside:avoid}
figcaption{font-size:.85rem;color:var(--muted)}
figcaption b{color:var(--ink)}
svg{display:block;width:100%;height:auto}
svg text{font-size:14px;fill:#3a4552}
svg .note{fill:#b42318;font-size:13px}
svg .axis{fill:var(--muted)}
svg .grid{stroke:#e9edf1}
svg .frame{stroke:#9aa5b1}
svg .box{fill:#eef1f5;stroke:#b8c1cc}
svg .median{stroke:#1d2733;stroke-width:2}
svg .band2{fill:#e7f5ec}
svg .band1{fill:#c9ead5}
svg .lost{stroke:#b42318;stroke-dasharray:4 3}
svg .marks circle{fill-opacity:.75}
.foot{margin-top:1.5rem;color:var(--muted);font-size:.78rem}
@media (min-width:70rem){.plots{grid-template-columns:1fr 1fr}}
@media (max-width:40rem){svg text{font-size:17px}svg .axis{font-size:14px}svg .note{font-size:15px}}
@page{size:A4;margin:11mm}
@media print{main{max-width:none;padding:0}body{font-size:9pt}.plots{grid-template-columns:1fr 1fr}.scroll{overflow:visible}
h2{margin:.8rem 0 .3rem}.card b{font-size:1.1rem}th,td{padding:.15rem .3rem}}
)";

// Both parts are inserted as given, not escaped: callers pass generated numbers or text already
// run through Html, as HtmlPage does with the participant.
std::string Card(const std::string& value, const std::string& what) {
    return "<div class=\"card\"><b>" + value + "</b><span>" + what + "</span></div>";
}

// Also inserted unescaped, so names from the data must already have passed through Html.
std::string Cell(const std::string& text) { return "<td>" + text + "</td>"; }
// When the summary holds no values (n is 0) its figures mean nothing, so an en dash stands
// instead. Ms gives one decimal, and Whole none, for min and max. A condition with no answered
// trials shows a dash from mean to max.
std::string Ms(const Summary& s, double value) { return s.n ? Fixed(value, 1) : "–"; }
std::string Whole(const Summary& s, double value) { return s.n ? Fixed(value, 0) : "–"; }

// The first header is the result's label, or "condition" when that is empty. One row per entry of
// r.conditions, whose last entry is the total over all trials.
std::string ConditionRows(const Report& r) {
    std::string out = "<div class=\"scroll\"><table><thead><tr><th>" + Html(r.result.label.empty() ? "condition" : Shown(r, r.result.label)) +
                      "</th><th>side</th><th>trials</th><th>left</th><th>right</th><th>none</th><th>correct</th>"
                      "<th>mean</th><th>median</th><th>SD</th><th>min</th><th>max</th>"
                      "<th>correct: mean</th><th>median</th></tr></thead><tbody>";
    for (size_t c = 0; c < r.conditions.size(); ++c) {
        const ConditionStats& s = r.conditions[c];
        // The last entry is the total: it gets the total style, "all trials" in place of a name,
        // no swatch and an empty side.
        const bool total = c + 1 == r.conditions.size();
        // Side 0 is shown as L, 1 as R and -1 as "other"; any other value shows "?".
        const std::string side = total ? "" : s.side == 0 ? "L" : s.side == 1 ? "R" : s.side == -1 ? "other" : "?";
        out += total ? "<tr class=\"total\"><td>all trials</td>"
                     : "<tr><td><span class=\"swatch\" style=\"background:" + std::string(ConditionColour(c)) + "\"></span>" +
                           Html(Shown(r, s.condition)) + "</td>";
        // Correct appears only for scored groups, as the count with its share of scoredTrials, for
        // example "12 (…)". Mean, median and SD come from answered trials, and the last two
        // columns from correct ones only.
        out += Cell(side) + Cell(std::to_string(s.trials)) + Cell(std::to_string(s.left)) + Cell(std::to_string(s.right)) +
               Cell(std::to_string(s.none)) +
               Cell(s.scored ? std::to_string(s.correct) + " (" + Percent(s.correct, s.scoredTrials) + ")" : "–") +
               Cell(Ms(s.answered, s.answered.mean)) + Cell(Ms(s.answered, s.answered.median)) +
               Cell(Ms(s.answered, s.answered.sd)) + Cell(Whole(s.answered, s.answered.min)) +
               Cell(Whole(s.answered, s.answered.max)) + Cell(Ms(s.correctRt, s.correctRt.mean)) +
               Cell(Ms(s.correctRt, s.correctRt.median)) + "</tr>";
    }
    return out + "</tbody></table></div>";
}

std::string Figure(const std::string& svg, const std::string& caption) {
    return "<figure>" + svg + "<figcaption>" + caption + "</figcaption></figure>";
}

// Stops one short of the end, so the total entry is left out and the legend names only the groups.
// The swatch colour comes from the same index c as in the table, so colours match across table and
// plot. Empty when only the total exists.
std::string Legend(const Report& r) {
    std::string out;
    for (size_t c = 0; c + 1 < r.conditions.size(); ++c) {
        out += "<span class=\"swatch\" style=\"background:" + std::string(ConditionColour(c)) + "\"></span>" +
               Html(Shown(r, r.conditions[c].condition)) + " &nbsp;";
    }
    return out;
}

// One row per practice round, numbered from 1, with the trial range it covered. Answered is left
// plus right, as no per-round answered count is read.
std::string PracticeSection(const Report& r) {
    std::string out = "<h2>Practice</h2><div class=\"scroll\"><table><thead><tr><th>round</th><th>trials</th>"
                      "<th>answered</th><th>none</th><th>correct</th><th>mean</th><th>median</th></tr></thead><tbody>";
    for (size_t i = 0; i < r.practiceRounds.size(); ++i) {
        const PracticeRound& round = r.practiceRounds[i];
        const ConditionStats& t = round.total;
        out += "<tr>" + Cell(std::to_string(i + 1) + " (trials " + std::to_string(round.first) + "–" + std::to_string(round.last) + ")") +
               Cell(std::to_string(t.trials)) + Cell(std::to_string(t.left + t.right)) + Cell(std::to_string(t.none)) +
               Cell(t.scored ? std::to_string(t.correct) + " (" + Percent(t.correct, t.scoredTrials) + ")" : "–") +
               Cell(Ms(t.answered, t.answered.mean)) + Cell(Ms(t.answered, t.answered.median)) + "</tr>";
    }
    return out + "</tbody></table></div><p class=\"notes\">From " + Html(r.practiceName) +
           "; correct: the answer on the practice group's side (L or R).</p>\n";
}

// Frame columns appear when any screen was measured by frames (both.byFrames > 0). The header and
// every row add them under the same test, so the columns stay aligned, and the table turns dense
// to fit them.
std::string DurationRows(const TimingStats& t) {
    const bool frames = t.both.byFrames > 0;
    std::string out = std::string("<div class=\"scroll\"><table") + (frames ? " class=\"dense\"" : "") +
                      "><thead><tr><th>screen</th><th>screens</th>" + (frames ? "<th>exact frames</th>" : "") +
                      "<th>within ±1 ms</th><th>within ±2 ms</th><th>mean error</th><th>median</th><th>min</th>"
                      "<th>max</th>" + (frames ? "<th>vs asked: mean</th><th>min</th><th>max</th>" : "") +
                      "</tr></thead><tbody>";
    // Blank, fixation, then both; the combined row comes last and takes the total style.
    for (const DurationStats* d : {&t.blank, &t.fixation, &t.both}) {
        out += std::string(d == &t.both ? "<tr class=\"total\">" : "<tr>") + Cell(d->screen) +
               Cell(std::to_string(d->screens));
        // Exact frames counts only among screens measured by frames; a kind with none shows a
        // dash.
        if (frames) out += Cell(d->byFrames ? Counted(d->exact, d->byFrames) : "–");
        out += Cell(Counted(d->within1, d->screens)) + Cell(Counted(d->within2, d->screens)) +
               Cell(Fixed(d->errorMs.mean, 2)) + Cell(Fixed(d->errorMs.median, 2)) + Cell(Fixed(d->errorMs.min, 2)) +
               Cell(Fixed(d->errorMs.max, 2));
        if (frames) {
            out += Cell(Fixed(d->askedErrorMs.mean, 2)) + Cell(Fixed(d->askedErrorMs.min, 2)) +
                   Cell(Fixed(d->askedErrorMs.max, 2));
        }
        out += "</tr>";
    }
    return out + "</tbody></table></div>";
}

// Mixed means some but not all screens were locked, for example byFrames 40 of 50 screens. The
// note then adds how unlocked screens are measured.
std::string TimingSection(const Report& r) {
    const TimingStats& t = r.timingStats;
    const bool frames = t.both.byFrames > 0, mixed = frames && t.both.byFrames < t.both.screens;
    const std::string ofRequests = t.requestLeftOut ? " (screens not locked)" : "";
    // Shown unless every screen with a value was locked.
    const bool requests = t.requestMs.n > 0 || t.requestLeftOut == 0;
    std::string out = "<h2>Timing</h2><div class=\"cards\">" +
                      Card(Percent(t.both.within1, t.both.screens),
                           std::string("blank and fixation screens within ±1 ms") + (frames ? " of their frames" : "")) +
                      Card(Percent(t.both.within2, t.both.screens), "within ±2 ms");
    if (frames) {
        out += Card(Percent(t.both.exact, t.both.byFrames), "locked ones that stood exactly their frames") +
               Card(Fixed(static_cast<double>(t.periodNs) / 1e6, 3) + " ms", "frame, locked to the refresh");
    }
    if (requests) {
        out += Card(Fixed(t.requestMs.median, 2) + " ms", "median request → onset" + ofRequests) +
               Card(Fixed(t.request95, 2) + " ms", "95% of requests within");
    }
    if (t.hasMissed) out += Card(std::to_string(t.missedFrames), "missed frames");
    // The marker card needs markers and at least one measured value; the marker note further down
    // needs only markers.
    if (t.hasMarkers && t.markerMs.n > 0) out += Card(Fixed(t.markerMs.median, 3) + " ms", "median marker − onset");
    out += "</div>" + DurationRows(t) + "<p class=\"notes\">";
    if (!frames) {
        out += "Error: how long a screen stood minus how long it was asked to, in ms, from " + Html(r.timingName) + ".";
    } else {
        // Appends the explanation that matches the frames case the table above used, so table and
        // note agree.
        out += "Locked to the refresh, " + FrameText(t) + ", a screen stands whole frames: its error is how long it "
               "stood minus the frames asked" + std::string(mixed ? " (screens not locked: minus the asked ms)" : "") +
               ", in ms; exact frames: of the screens that stood between two vblanks. Against the asked ms (vs "
               "asked), a screen standing exactly its frames is off by their rounding, no fault. From " +
               Html(r.timingName) + ".";
    }
    if (t.requestLeftOut) {
        out += " Request → onset is left out for the screens locked to the refresh: each is handed over right after "
               "the previous screen's onset, so the span is about that screen's duration, not a delay; missed frames "
               "say whether a screen came late.";
    }
    if (t.hasMarkers) out += " Markers: " + Html(MarkerLine(t)) + " (when the program wrote each to its port).";
    out += "</p><div class=\"plots\">";
    // The swatch colours in this caption are fixed here and name the blank and fixation series.
    out += Figure(DurationErrorPlot(r), "<b>Screen duration error over the run.</b> <span class=\"swatch\" "
                  "style=\"background:#0072B2\"></span>blank <span class=\"swatch\" style=\"background:#E69F00\"></span>"
                  "fixation; the green bands are ±1 and ±2 ms" + std::string(frames ? " of the frames asked." : "."));
    if (requests) {
        out += Figure(RequestPlot(r), "<b>Request to onset over the run:</b> how long each screen took from the "
                      "program's request to reaching the window" + std::string(t.requestLeftOut ? " (screens not locked)." : "."));
    }
    if (t.hasMissed) out += Figure(MissedFramesPlot(r), "<b>Missed frames over the run</b>, per screen.");
    return out + "</div>";
}

}  // namespace

// Replaces &, <, > and " byte by byte. UTF-8 multibyte sequences never contain these ASCII bytes,
// so other characters pass unchanged. The result fits element text and double-quoted attributes,
// which this page uses throughout. The reserve is only a lower bound.
std::string Html(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Needs r.conditions to be non-empty, because its last entry is read as the total. Sections follow
// a fixed order: heading, cards, warnings, per-condition table, reaction-time plots, practice,
// timing, notes, footer.
std::string HtmlPage(const Report& r) {
    const ConditionStats& total = r.conditions.back();
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>Run report " + Html(r.when.empty() ? r.resultName : r.when) + "</title><style>" + kStyle +
                      "</style></head><body><main>\n";
    // The heading adds the participant and time when known, and flags an incomplete run whenever
    // r.journal is non-empty. The line below names the source files and the label.
    out += "<h1>Run report" + (r.participant.empty() ? std::string() : " · " + Html(r.participant)) +
           (r.when.empty() ? std::string() : " · " + r.when) +
           (r.journal.empty() ? std::string() : " · <span id=\"incomplete\">INCOMPLETE RUN</span>") + "</h1><p class=\"sub\">" +
           Html(r.resultName) + (r.hasTiming ? " · " + Html(r.timingName) : std::string()) +
           (r.setup.found ? " · setup.txt" : "") + " · label " + Html(Shown(r, r.result.label)) + "</p>\n";
    out += "<div class=\"cards\">";
    if (!r.participant.empty()) out += Card(Html(r.participant), "participant");
    out += Card(std::to_string(total.trials), "trials") +
           Card(std::to_string(total.left + total.right), "answered") +
           Card(std::to_string(total.none), "no response");
    // Only scored groups count, so the share is of scoredTrials, not of all trials.
    if (total.scored) out += Card(Percent(total.correct, total.scoredTrials), "correct (L/R groups)");
    // Skipped when no trial was answered, since the median would mean nothing.
    if (total.answered.n) out += Card(Fixed(total.answered.median, 0) + " ms", "median reaction time");
    out += "</div>\n";
    // Warnings get an id and a separate box, so they stand out above the tables.
    if (!r.warnings.empty()) {
        out += "<div class=\"warnings\" id=\"warnings\"><b>Warnings</b><ul>";
        for (const std::string& w : r.warnings) out += "<li>" + Html(w) + "</li>";
        out += "</ul></div>\n";
    }
    out += "<h2>Per condition</h2>" + ConditionRows(r) +
           "<p class=\"notes\">Reaction times in ms, of answered trials. Correct: the answer on the group's side "
           "(L or R), as a share of all its trials; other side letters are not scored.</p>\n";
    // Both reaction-time plots need at least one trial in the result.
    if (!r.result.trials.empty()) {
        out += "<h2>Reaction times</h2><div class=\"plots\">" +
               Figure(RtByConditionPlot(r), "<b>Reaction time per condition:</b> every answered trial, filled when "
                      "correct or not scored, a ring when wrong; the box spans the middle half, the line is the median.") +
               Figure(RtOverRunPlot(r), "<b>Reaction time over the run:</b> " + Legend(r) +
                      "<span style=\"color:#B42318\">×</span> no response (along the top)" +
                      (r.restsAfter.empty() ? std::string(".") : "; a dashed line is a rest.")) +
               "</div>\n";
    }
    // The practice section appears only when a practice file was named.
    if (!r.practiceName.empty()) out += PracticeSection(r);
    if (r.hasTiming) out += TimingSection(r) + "\n";
    // Each note is escaped on its own and becomes its own list item after the timing section.
    if (!r.notes.empty()) {
        out += "<ul class=\"notes\">";
        for (const std::string& n : r.notes) out += "<li>" + Html(n) + "</li>";
        out += "</ul>\n";
    }
    // The footer names the result file again, escaped like every other name taken from the data.
    out += "<p class=\"foot\">Made by rtpresenter-report from " + Html(r.resultName) + ".</p></main></body></html>\n";
    return out;
}

}  // namespace report
