// Plots drawn as SVG: axes with round ticks, marks in data coordinates, no scripts and no fonts
// of their own (the page's font is used).
#include "report/svg_plots.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// The viewBox in Open is written as "0 0 600 240", so these sizes must change together with it.
// The plot area runs from x 52 to 588 and from y 12 to 206.
constexpr double kWidth = 600, kHeight = 240;
constexpr double kLeft = 52, kRight = 12, kTop = 12, kBottom = 34;

// A colour-blind-safe palette (Okabe and Ito), then greys.
const char* const kPalette[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#8C6D1F", "#666666"};
// Used for the crosses of unanswered trials and for the missed-frame bars.
constexpr const char* kMissColour = "#B42318";

// A linear map from data to pixels. A `to` below `from`, as in the value scales, flips the axis so
// that larger values stand higher. A zero-width data range puts every value at the pixel middle
// instead of dividing by zero.
struct Scale {
    double lo, hi, from, to;  // data range onto pixel range
    double operator()(double v) const { return hi == lo ? (from + to) / 2 : from + (v - lo) * (to - from) / (hi - lo); }
};

// Every coordinate is written through here, so they all share one format with one decimal.
std::string P(double v) { return Fixed(v, 1); }

// Round steps of 1, 2 or 5 times a power of ten, about `count` of them over [lo, hi].
double TickStep(double lo, double hi, int count) {
    // For example, lo 0, hi 730 and count 5 give raw 146 and power 100. 100 is below 146 and 200
    // is not, so the step is 200.
    const double raw = (hi - lo) / count;
    // When hi is not above lo, raw is zero, negative or NaN, and the step is 1.
    if (!(raw > 0)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * power) return m * power;
    }
    return 10 * power;
}

// The title is written into the aria-label as the caller passes it.
std::string Open(const char* id, const std::string& title) {
    return "<svg id=\"" + std::string(id) + "\" viewBox=\"0 0 600 240\" role=\"img\" aria-label=\"" + title +
           "\" xmlns=\"http://www.w3.org/2000/svg\">";
}

// Horizontal grid lines with labels on the left, and the axis titles.
std::string YAxis(const Scale& y, const std::string& title, int decimals = 0, int ticks = 5) {
    std::string out;
    const double step = TickStep(y.lo, y.hi, ticks);
    // The first tick is the smallest multiple of the step at or above lo. The tolerance keeps hi
    // itself once repeated addition reaches it with rounding. For example, 0 to 800 in steps of
    // 200 gives five lines.
    for (double v = std::ceil(y.lo / step) * step; v <= y.hi + step * 1e-9; v += step) {
        out += "<line class=\"grid\" x1=\"" + P(kLeft) + "\" x2=\"" + P(kWidth - kRight) + "\" y1=\"" + P(y(v)) +
               "\" y2=\"" + P(y(v)) + "\"/><text class=\"tick\" x=\"" + P(kLeft - 6) + "\" y=\"" + P(y(v) + 4) +
               "\" text-anchor=\"end\">" + Fixed(v, decimals) + "</text>";
    }
    // The title is turned a quarter turn about x 12 at the middle of the plot's height, (12 + 206)
    // / 2 = 109.
    out += "<text class=\"axis\" transform=\"translate(12 " + P((kTop + kHeight - kBottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + title + "</text>";
    return out;
}

std::string XTrials(const Scale& x, const std::string& title) {
    std::string out;
    // Trial numbers are whole, so the step is never below 1.
    const double step = std::max(1.0, TickStep(x.lo, x.hi, 8));
    for (double v = std::ceil(x.lo / step) * step; v <= x.hi + 1e-9; v += step) {
        out += "<text class=\"tick\" x=\"" + P(x(v)) + "\" y=\"" + P(kHeight - kBottom + 16) +
               "\" text-anchor=\"middle\">" + Fixed(v, 0) + "</text>";
    }
    out += "<line class=\"frame\" x1=\"" + P(kLeft) + "\" x2=\"" + P(kWidth - kRight) + "\" y1=\"" +
           P(kHeight - kBottom) + "\" y2=\"" + P(kHeight - kBottom) + "\"/>";
    out += "<text class=\"axis\" x=\"" + P((kLeft + kWidth - kRight) / 2) + "\" y=\"" + P(kHeight - 3) +
           "\" text-anchor=\"middle\">" + title + "</text>";
    return out;
}

// Trial 1 sits 6 px inside the left edge and the last trial 6 px inside the right edge. The range
// is at least 1 to 2, so a single trial still has a range of nonzero width.
Scale TrialScale(double count) { return Scale{1, std::max(2.0, count), kLeft + 6, kWidth - kRight - 6}; }
Scale ValueScale(double lo, double hi) {
    const double step = TickStep(lo, hi, 5);
    // Widens the range outward to whole steps so that the ticks fall on both ends: 0 to 730
    // becomes 0 to 800. It maps from the bottom pixel to the top one.
    return Scale{std::floor(lo / step) * step, std::ceil(hi / step) * step, kHeight - kBottom, kTop};
}

// A small deterministic spread, so that equal reaction times do not hide each other.
double Jitter(size_t trial) {
    // Depends only on the trial's index, so each trial gets the same offset every time the page is
    // made. The result lies in [−0.5, 0.5).
    uint32_t h = static_cast<uint32_t>(trial) * 2654435761u;
    h ^= h >> 15;
    return (static_cast<double>(h % 1000) / 1000.0 - 0.5);
}

std::string Circle(double x, double y, double r) {
    return "<circle cx=\"" + P(x) + "\" cy=\"" + P(y) + "\" r=\"" + Fixed(r, 1) + "\"/>";
}

// One point of a series drawn as a single path (round caps make each "M x y h0" a dot): the
// timing plots have a point per screen, three per trial, which as elements would make a long run's
// page slow to open.
std::string Dot(double x, double y) {
    std::string point = "M";
    point += P(x);
    point += ' ';
    point += P(y);
    point += "h0";
    return point;
}

// No points give no group at all, so an empty series adds nothing to the count of marks. `size` is
// the stroke width, which is the dot's diameter.
std::string Dots(const std::string& cls, const std::string& colour, double size, const std::string& points) {
    if (points.empty()) return std::string();
    return "<g class=\"marks " + cls + "\"><path class=\"dots\" stroke=\"" + colour + "\" stroke-width=\"" +
           Fixed(size, 1) + "\" stroke-linecap=\"round\" d=\"" + points + "\"/></g>";
}

std::string Cross(double x, double y) {
    // A 6 px cross centred on (x, y): one stroke from top-left to bottom-right, then a move up 6
    // px and a stroke to bottom-left.
    return "<path d=\"M" + P(x - 3) + " " + P(y - 3) + "l6 6m0-6l-6 6\"/>";
}

// Marks for one group of values, one element each; `open` draws them as rings (wrong answers).
std::string Marks(const std::string& cls, const std::string& colour, bool open, const std::string& body) {
    // An empty group is left out for the same reason as in Dots. The paint is set on the group, so
    // every element inside takes it.
    if (body.empty()) return std::string();
    const std::string paint = open ? "fill=\"none\" stroke=\"" + colour + "\"" : "fill=\"" + colour + "\"";
    return "<g class=\"marks " + cls + "\" " + paint + ">" + body + "</g>";
}

// The reaction-time axis reaches the slowest answer; a trial without response (its time is the
// limit's) would squeeze the answers into the bottom of the plot, so it is marked along the top.
double MaxRt(const Report& r) {
    // Starts at 1 so a run without answers still gets an axis of nonzero range. Only answered
    // trials are compared.
    double top = 1;
    for (const ResultTrial& t : r.result.trials) {
        if (t.answer >= 0) top = std::max(top, static_cast<double>(t.rtMs));
    }
    return top;
}

}  // namespace

// Wraps around the eight entries of the palette, so row 8 takes the colour of row 0.
const char* ConditionColour(size_t index) { return kPalette[index % std::size(kPalette)]; }

std::string RtByConditionPlot(const Report& r) {
    // The last row is the run's total, which is not drawn. `band` divides by at least 1, so a
    // table with only the total does not divide by zero.
    const size_t groups = r.conditions.size() - 1;
    const Scale y = ValueScale(0, MaxRt(r));
    const double band = (kWidth - kRight - kLeft) / static_cast<double>(std::max<size_t>(groups, 1));
    std::string out = Open("plot-rt-condition", "Reaction time per condition") + YAxis(y, "reaction time (ms)");
    std::vector<std::string> hit(groups), miss(groups);
    std::vector<std::vector<double>> values(groups);
    for (size_t i = 0; i < r.result.trials.size(); ++i) {
        const ResultTrial& t = r.result.trials[i];
        if (t.answer < 0) continue;
        // The trial's row comes from conditionOf, which is indexed like the trials.
        const size_t c = r.conditionOf[i];
        // The band's centre plus up to a quarter band either side. For example, band 268 puts
        // condition 0 at 186 ± 67.
        const double x = kLeft + band * (c + 0.5) + Jitter(i) * band * 0.5;
        (CorrectOf(t, r.conditions[c]) == 0 ? miss : hit)[c] += Circle(x, y(t.rtMs), 2.5);
        // Only wrong answers, where CorrectOf gives 0, become rings. Unscored trials (−1) are
        // drawn filled like correct ones.
        values[c].push_back(t.rtMs);
    }
    for (size_t c = 0; c < groups; ++c) {
        const double centre = kLeft + band * (c + 0.5);
        // Sorted because Quantile needs ascending values.
        std::sort(values[c].begin(), values[c].end());
        if (!values[c].empty()) {
            // The box: quartiles and median behind the marks.
            const double q1 = y(Quantile(values[c], 0.25)), q3 = y(Quantile(values[c], 0.75));
            // The median comes from the row's Summary, which averages the two middle values for an
            // even count. The box's half-width is at most 40 px and 30% of the band.
            const double median = y(r.conditions[c].answered.median), half = std::min(40.0, band * 0.3);
            // Pixel y grows downward, so the slower quartile q3 gives the box's top edge. The
            // height is at least 1 px so that equal times still show a box.
            out += "<rect class=\"box\" x=\"" + P(centre - half) + "\" y=\"" + P(q3) + "\" width=\"" + P(2 * half) +
                   "\" height=\"" + P(std::max(1.0, q1 - q3)) + "\"/><line class=\"median\" x1=\"" + P(centre - half) +
                   "\" x2=\"" + P(centre + half) + "\" y1=\"" + P(median) + "\" y2=\"" + P(median) + "\"/>";
        }
        // Rings are added after the filled marks, so they are drawn over them.
        out += Marks("hit", ConditionColour(c), false, hit[c]) + Marks("error", ConditionColour(c), true, miss[c]);
        // Allows about 7 px per column with at least 4 columns: band 268 gives 38. Shorten counts
        // a wide character as two columns.
        const std::string name = Html(Shorten(Shown(r, r.conditions[c].condition), std::max<size_t>(4, band / 7)));
        out += "<text class=\"tick\" x=\"" + P(centre) + "\" y=\"" + P(kHeight - kBottom + 16) +
               "\" text-anchor=\"middle\">" + name + "</text>";
        // Unanswered trials have no point in this plot, so only their count is written under the
        // label.
        if (r.conditions[c].none > 0) {
            out += "<text class=\"note\" x=\"" + P(centre) + "\" y=\"" + P(kHeight - 4) + "\" text-anchor=\"middle\">" +
                   std::to_string(r.conditions[c].none) + " no response</text>";
        }
    }
    out += "<line class=\"frame\" x1=\"" + P(kLeft) + "\" x2=\"" + P(kWidth - kRight) + "\" y1=\"" + P(kHeight - kBottom) +
           "\" y2=\"" + P(kHeight - kBottom) + "\"/>";
    return out + "</svg>";
}

std::string RtOverRunPlot(const Report& r) {
    const size_t groups = r.conditions.size() - 1;
    const Scale x = TrialScale(static_cast<double>(r.result.trials.size()));
    const Scale y = ValueScale(0, MaxRt(r));
    std::string out = Open("plot-rt-run", "Reaction time over the run") + YAxis(y, "reaction time (ms)") +
                      XTrials(x, "trial");
    std::vector<std::string> hit(groups), wrong(groups);
    std::string misses;
    for (size_t i = 0; i < r.result.trials.size(); ++i) {
        const ResultTrial& t = r.result.trials[i];
        const size_t c = r.conditionOf[i];
        // The x position comes from the trial's own number, not its index. A miss is a cross along
        // the top whatever its time, as MaxRt leaves it off the axis.
        if (t.answer < 0) misses += Cross(x(t.number), kTop + 3);
        else (CorrectOf(t, r.conditions[c]) == 0 ? wrong : hit)[c] += Circle(x(t.number), y(t.rtMs), 2.5);
    }
    // Rests between trials: a dashed line between the trial before and the one after.
    for (const int32_t after : r.restsAfter) {
        // Halfway between trial `after` and the trial that follows it.
        const double at = x(after + 0.5);
        out += "<line class=\"rest\" stroke=\"#5b6775\" stroke-dasharray=\"4 3\" x1=\"" + P(at) + "\" x2=\"" + P(at) +
               "\" y1=\"" + P(kTop) + "\" y2=\"" + P(kHeight - kBottom) + "\"/>";
    }
    for (size_t c = 0; c < groups; ++c) {
        out += Marks("hit", ConditionColour(c), false, hit[c]) + Marks("error", ConditionColour(c), true, wrong[c]);
    }
    // The crosses take their colour and width from the group.
    if (!misses.empty()) out += "<g class=\"marks miss\" stroke=\"" + std::string(kMissColour) + "\" stroke-width=\"1.6\">" + misses + "</g>";
    return out + "</svg>";
}

std::string DurationErrorPlot(const Report& r) {
    const TimingStats& t = r.timingStats;
    // Starts at 3 ms so the 2 ms band always fits. It grows with the largest error of a row that
    // has screens.
    double reach = 3;
    for (const DurationStats* d : {&t.blank, &t.fixation}) {
        if (d->screens) reach = std::max({reach, std::fabs(d->errorMs.min), std::fabs(d->errorMs.max)});
    }
    // Adds 10% and rounds up to whole ms: 4.2 becomes 5, while 30 would be 33 and is held at 20.
    reach = std::min(std::ceil(reach * 1.1), 20.0);  // beyond 20 ms a mark stays on the edge
    const Scale x = TrialScale(static_cast<double>(r.result.trials.size()));
    // The scale is symmetric, with 0 in the middle and positive errors upward.
    const Scale y{-reach, reach, kHeight - kBottom, kTop};
    std::string out = Open("plot-duration-error", "Blank and fixation duration error over the run");
    // The 2 ms band is drawn first and the 1 ms band over it. Because y is flipped, y(2) is the
    // upper edge and y(−2) − y(2) is the height.
    out += "<rect class=\"band2\" x=\"" + P(kLeft) + "\" width=\"" + P(kWidth - kRight - kLeft) + "\" y=\"" + P(y(2)) +
           "\" height=\"" + P(y(-2) - y(2)) + "\"/><rect class=\"band1\" x=\"" + P(kLeft) + "\" width=\"" +
           P(kWidth - kRight - kLeft) + "\" y=\"" + P(y(1)) + "\" height=\"" + P(y(-1) - y(1)) + "\"/>";
    // The axis title says frames as soon as any screen was judged by frames.
    out += YAxis(y, t.both.byFrames ? "shown − frames asked (ms)" : "shown − asked (ms)", 0, 8) + XTrials(x, "trial");
    // A loss at trial 0 gets no line.
    if (t.lostLock && t.lostAtTrial > 0) {
        // Where the run lost its lock: the screens after it are judged against their asked ms.
        const double at = x(t.lostAtTrial);
        out += "<line class=\"lost\" x1=\"" + P(at) + "\" x2=\"" + P(at) + "\" y1=\"" + P(kTop) + "\" y2=\"" +
               P(kHeight - kBottom) + "\"/><text class=\"note\" x=\"" + P(at + 4) + "\" y=\"" + P(kTop + 12) +
               "\">lock lost</text>";
    }
    std::string blank, fixation;
    for (const TimingScreen& s : r.timing.screens) {
        // Each screen is judged here the same way as in TimingTable, so the plot and the table
        // agree. Errors beyond the reach are clamped onto the edge.
        const std::optional<DurationJudgement> judged = JudgeDuration(s);
        if (!judged) continue;
        const double value = std::clamp(judged->errorMs, -reach, reach);
        (s.kind == ScreenKind::Blank ? blank : fixation) += Dot(x(s.trial), y(value));
    }
    out += Dots("blank", "#0072B2", 4.4, blank) + Dots("fixation", "#E69F00", 4.4, fixation);
    return out + "</svg>";
}

std::string RequestPlot(const Report& r) {
    const TimingStats& t = r.timingStats;
    // Four times the 95th percentile, but never beyond the largest value and never below 1. For
    // example, p95 2 and max 40 give 8, while max 3 gives 3.
    const double top = std::max(1.0, std::min(t.requestMs.max, std::max(4 * t.request95, 1.0)));
    const Scale x = TrialScale(static_cast<double>(r.result.trials.size()));
    const Scale y = ValueScale(0, top);
    // Ticks get one decimal when the top is under 5 ms.
    std::string out = Open("plot-request", "Request to onset over the run") + YAxis(y, "request → onset (ms)", top < 5 ? 1 : 0) +
                      XTrials(x, "trial");
    std::string body;
    for (const TimingScreen& s : r.timing.screens) {
        // Leaves out the same locked screens that TimingTable leaves out, and also screens of
        // trial 0.
        if (!s.requestUs || s.trial == 0 || LockedToRefresh(s)) continue;
        // Blank stands a quarter trial left and stimulus a quarter trial right, so the screens of
        // one trial stand side by side.
        const double offset = s.kind == ScreenKind::Blank ? -0.25 : s.kind == ScreenKind::Stimulus ? 0.25 : 0;
        // y.hi is the top rounded up to whole steps, so a value above it sits on the top line.
        body += Dot(x(s.trial + offset), y(std::min(static_cast<double>(*s.requestUs) / 1000.0, y.hi)));
    }
    return out + Dots("request", "#009E73", 3.6, body) + "</svg>";
}

std::string MissedFramesPlot(const Report& r) {
    int64_t most = 0;
    for (const TimingScreen& s : r.timing.screens) most = std::max(most, s.framesMissed.value_or(0));
    const Scale x = TrialScale(static_cast<double>(r.result.trials.size()));
    // With a range of at least 0 to 5, small counts get ticks of 1. For example, a most of 2 still
    // gives ticks from 0 to 5.
    const Scale y = ValueScale(0, static_cast<double>(std::max<int64_t>(most, 5)));  // whole frames: steps of 1 at least
    std::string out = Open("plot-missed", "Missed frames over the run") + YAxis(y, "missed frames") + XTrials(x, "trial");
    std::string body;
    for (const TimingScreen& s : r.timing.screens) {
        if (!s.framesMissed || *s.framesMissed <= 0 || s.trial == 0) continue;
        // A 3 px bar rises from the baseline to the count, centred on the trial.
        const double top = y(static_cast<double>(*s.framesMissed));
        body += "<rect x=\"" + P(x(s.trial) - 1.5) + "\" y=\"" + P(top) + "\" width=\"3\" height=\"" +
                P(kHeight - kBottom - top) + "\"/>";
    }
    return out + Marks("missed", kMissColour, false, body) + "</svg>";
}

}  // namespace report
