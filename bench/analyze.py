#!/usr/bin/env python3
"""Turns the probe's event logs and the programs' result files into the benchmark's figures.

Screen-duration error: the interval the probe saw between two onsets minus the duration asked
for (the blank duration, or the fixation duration the program drew for that trial). Reaction-time
error: the rt the program wrote minus the delay at which the probe pressed the key after it saw
the stimulus. Start-up: process start to the title on screen, against the same decoder in a loop.
Timing log (the "+log" runs): each blank and fixation screen's shown_us against the interval the
probe saw, and each key_us against the delay at which the probe pressed the key; and the figures of
a program with the log against the same program without it. Slow disk (the "+slow" runs): the same
comparison for a program whose every flush took 100 ms longer, with the flushes it made.
"""
import argparse
import csv
import glob
import math
import os
import statistics
import sys

# Targets for the Linux program on an idle machine, against the yardstick of the same session.
TARGETS = {
    "dur_median_over_yardstick": 0.7,
    "dur_rsd": 0.35,
    "dur_within2_below_yardstick": 5.0,  # percentage points
    "rt_median_abs": 0.5,
    "rt_rsd": 0.45,
    "size_median_change": 0.3,
    "startup_ratio": 1.3,
    "log_median_abs": 0.3,  # the timing log against the photodiode, median absolute difference
}
# The Windows program under Wine, idle (against the yardstick of the same size), and both programs
# in the busy rounds (against their own idle figures).
WINDOWS_TARGETS = {
    "dur_median_over_yardstick": 1.0,
    "dur_rsd": 0.6,
    "size_median_change": 0.5,
    "rt_median_abs": 0.7,
    "rt_rsd": 0.6,
    "log_key_median_abs": 0.5,
}
BUSY_TARGETS = {"median_change": 1.0, "dur_within2": 80.0, "rt_rsd": 1.0}
# The rows the targets apply to: the Linux program, and the same program from before, if measured.
TARGETED = ("linux", "before")
ORDER = ["linux", "linux+log", "linux+slow", "before", "windows", "windows+log", "windows+slow", "windows-before",
         "yardstick"]
# A program measured with its timing log on, and the log's own target.
LOGGED_SUFFIX = "+log"
LOG_TARGETED = ("linux+log",)
# A program whose every flush the slow-disk shim made 100 ms longer.
SLOW_SUFFIX = "+slow"


def percentile(values, q):
    """Linear interpolation between closest ranks (numpy's default)."""
    if not values:
        return math.nan
    s = sorted(values)
    pos = (len(s) - 1) * q / 100.0
    lo = math.floor(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


def sd(values):
    return statistics.stdev(values) if len(values) > 1 else math.nan


def robust_sd(values):
    """1.4826 x the median absolute deviation: the SD of the bulk, blind to the host's stalls."""
    if not values:
        return math.nan
    m = statistics.median(values)
    return 1.4826 * statistics.median([abs(v - m) for v in values])


def share(values, test):
    return 100.0 * sum(1 for v in values if test(v)) / len(values) if values else math.nan


def figures(values):
    """The figures of one list of errors (ms)."""
    absolute = [abs(v) for v in values]
    return {
        "n": len(values),
        "median": statistics.median(values) if values else math.nan,
        "rsd": robust_sd(values),
        "within1": share(absolute, lambda v: v <= 1.0),
        "within2": share(absolute, lambda v: v <= 2.0),
        "over10": share(absolute, lambda v: v > 10.0),
        "sd": sd(values),
        "p99": percentile(absolute, 99),
        "max": max(absolute) if absolute else math.nan,
    }


FIGURE_KEYS = ["n", "median", "rsd", "within1", "within2", "over10", "sd", "p99", "max"]


def fixation_durations(fix_ms, count):
    """The fixation durations the worker draws: Random15 from state 1, one draw per trial."""
    state = 1
    out = []
    for _ in range(count):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        r = (state >> 16) & 0x7FFF
        out.append(fix_ms[int(r * (1.0 / 32768) * len(fix_ms))])
    return out


def read_events(path):
    start = None
    pixels = []  # (onset ns, colour)
    keys = {}  # trial -> (press ns, onset ns)
    represses = {}  # trial -> presses repeated because the first changed nothing
    exit_info = None
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "start":
                start = int(parts[1])
            elif parts[0] == "pix":
                at, prev = int(parts[1]), int(parts[2])
                pixels.append(((at + prev) // 2, parts[3], at - prev))
            elif parts[0] == "key":
                keys[int(parts[3])] = (int(parts[1]), int(parts[2]))
            elif parts[0] == "repress":
                represses[int(parts[3])] = represses.get(int(parts[3]), 0) + 1
            elif parts[0] == "exit":
                exit_info = (int(parts[1]), int(parts[2]), parts[3])
    return start, pixels, keys, exit_info, represses


def read_timing_log(directory):
    """The timing log's lines by (trial, screen), or None when the run wrote none."""
    files = sorted(glob.glob(os.path.join(directory, "timing*.csv")))
    if not files:
        return None
    with open(files[-1], newline="") as f:
        lines = f.read().split("\r\n")
    header = lines[0].split(",")
    return {(int(row["trial"]), row["screen"]): row
            for row in (dict(zip(header, line.split(","))) for line in lines[1:] if line)}


def read_results(directory):
    files = sorted(glob.glob(os.path.join(directory, "result*.csv")))
    if not files:
        return None
    rows = []
    with open(files[-1], newline="") as f:
        lines = f.read().split("\r\n")
    for line in lines[1:]:
        if not line:
            continue
        fields = line.split(",")
        # The yardstick writes reaction times with fractions.
        rows.append((int(fields[0]), int(fields[2]), float(fields[3])))
    return rows


def screens_after_title(pixels, colours):
    """The probe's changes as (onset, screen name, read gap), in screen order from the first blank
    on (the title and the black before it are done)."""
    names = {}
    for name, value in colours:
        names.setdefault(value.lower(), name)
    onsets = []
    seen_title = False
    for onset, colour, gap in pixels:
        name = names.get(colour, "?" + colour)
        if name == "title":
            seen_title = True
        elif seen_title:
            onsets.append((onset, name, gap))
    return onsets


def analyse_run(directory, colours, blank_ms, fix_ms, trials):
    problems = []
    events = os.path.join(directory, "events.txt")
    if not os.path.exists(events):
        return None, [], ["no event log (the probe did not run)"], []
    start, pixels, keys, exit_info, represses = read_events(events)
    warnings = []
    if -1 in represses:
        warnings.append("the start key was pressed again (the first press came before the program listened)")
    if exit_info is None or exit_info[2] != "exited" or exit_info[1] != 0:
        problems.append("program end: %s" % (exit_info,))
    onsets = screens_after_title(pixels, colours)
    rows = []
    blank_errs, fix_errs, rt_errs = [], [], []
    log_dur, log_key = [], []  # the timing log minus the probe, ms
    fix_req = fixation_durations(fix_ms, trials)
    timing_log = read_timing_log(directory)
    results = read_results(directory)
    if results is None:
        problems.append("no result file")
        results = []
    unseen = 0
    i = 0
    k = 0
    while i < trials:
        triple = onsets[k:k + 3]
        if len(triple) < 3 or [t[1] for t in triple] != ["blank", "fix", "stim"]:
            # A blank or fixation that never reached the screen (under Wine a stalled host can put
            # two paints into one copy) costs that trial's durations, not the rest of the run: the
            # probe answered its stimulus, so the trials after it are counted as before.
            names = [t[1] for t in triple]
            stim_at = names.index("stim") if "stim" in names else -1
            if stim_at < 0 or names[:stim_at] not in (["blank"], ["fix"], []):
                problems.append("trial %d: screens %s" % (i + 1, names))
                break
            warnings.append("trial %d: the photodiode saw only %s" % (i + 1, names[:stim_at + 1]))
            unseen += 1
            i += 1
            k += stim_at + 1
            continue
        (b, _, _), (fx, _, _), (s, _, _) = triple
        nxt = onsets[k + 3][0] if k + 3 < len(onsets) else None
        blank_err = (fx - b) / 1e6 - blank_ms
        fix_err = (s - fx) / 1e6 - fix_req[i]
        blank_errs.append(blank_err)
        fix_errs.append(fix_err)
        row = {"trial": i + 1, "blank_ms": (fx - b) / 1e6, "blank_err_ms": blank_err, "fix_asked_ms": fix_req[i],
               "fix_ms": (s - fx) / 1e6, "fix_err_ms": fix_err}
        if timing_log is not None:
            for screen, seen in (("blank", (fx - b) / 1e6), ("fixation", (s - fx) / 1e6)):
                logged = timing_log.get((i + 1, screen), {}).get("shown_us", "")
                if logged:
                    log_dur.append(int(logged) / 1e3 - seen)
                    row["log_%s_diff_ms" % screen] = log_dur[-1]
        if i in keys:
            press, key_onset = keys[i]
            delay = (press - key_onset) / 1e6
            row["delay_ms"] = delay
            # The probe answers the onset it saw; that is this trial's stimulus.
            if key_onset != s:
                problems.append("trial %d: key answers another onset" % (i + 1))
            if i in represses:
                # The program missed the press (a stall before it listened); its rt is not comparable.
                warnings.append("trial %d: key pressed again, rt left out" % (i + 1))
            if i < len(results):
                n, answer, rt = results[i]
                row["rt_ms"] = rt
                row["answer"] = answer
                if i not in represses:
                    row["rt_err_ms"] = rt - delay
                    rt_errs.append(rt - delay)
                    logged = (timing_log or {}).get((i + 1, "stimulus"), {}).get("key_us", "")
                    if logged:
                        log_key.append(int(logged) / 1e3 - delay)
                        row["log_key_diff_ms"] = log_key[-1]
                if n != i + 1 or answer != i % 2:
                    problems.append("trial %d: result line %s" % (i + 1, results[i]))
        else:
            problems.append("trial %d: no key pressed" % (i + 1))
        if nxt is not None and nxt < s:
            problems.append("trial %d: onsets out of order" % (i + 1))
        rows.append(row)
        i += 1
        k += 3
    if i != trials:
        problems.append("%d of %d trials seen" % (i, trials))
    if len(results) != trials:
        problems.append("%d result lines for %d trials" % (len(results), trials))
    if timing_log is None and os.path.basename(directory).split("-")[0].endswith(LOGGED_SUFFIX):
        problems.append("no timing log")
    summary = {
        "trials": i,
        "unseen": unseen,
        "dur_errors": blank_errs + fix_errs,
        "rt_errors": rt_errs,
        "blank_median": statistics.median(blank_errs) if blank_errs else math.nan,
        "fix_median": statistics.median(fix_errs) if fix_errs else math.nan,
        "max_poll_gap_us": max((g for _, _, g in onsets), default=0) / 1e3,
        "log_dur": log_dur,
        "log_key": log_key,
    }
    summary["lost_keys"] = sum(1 for t in represses if t >= 0)
    return summary, rows, problems, warnings


def windows_and_load_targets(table, misses):
    """The Windows program's targets (idle) and both programs' in the busy rounds; Markdown lines."""
    lines = []
    t, b = WINDOWS_TARGETS, BUSY_TARGETS
    sizes = sorted({k[1] for k in table}, key=lambda sz: int(sz.split("x")[0]) * int(sz.split("x")[1]))

    def check(what, value, good, limit):
        lines.append("%s: %s (target %s)%s" % (what, value, limit, "" if good else " ✗"))
        if not good:
            misses.append(what)

    # The Windows program as measured: with its log if that ran (the log changes nothing measurable).
    windows = [p for p in ("windows", "windows+log") if any(k[0] == p for k in table)]
    for prog in windows[:1]:
        idle = {}
        for size in sizes:
            row, ys = table.get((prog, size, "idle")), table.get(("yardstick", size, "idle"))
            if row is None:
                continue
            idle[size] = row
            dur, rt, e = row
            if ys is not None:
                check("%s %s duration median" % (prog, size), "%+.2f, yardstick %+.2f" % (dur["median"], ys[0]["median"]),
                      dur["median"] <= ys[0]["median"] + t["dur_median_over_yardstick"],
                      "<= yardstick + %.1f" % t["dur_median_over_yardstick"])
            check("%s %s duration rSD" % (prog, size), "%.2f" % dur["rsd"], dur["rsd"] <= t["dur_rsd"],
                  "<= %.1f" % t["dur_rsd"])
            check("%s %s rt median" % (prog, size), "%+.2f" % rt["median"], abs(rt["median"]) <= t["rt_median_abs"],
                  "|.| <= %.1f" % t["rt_median_abs"])
            check("%s %s rt rSD" % (prog, size), "%.2f" % rt["rsd"], rt["rsd"] <= t["rt_rsd"], "<= %.1f" % t["rt_rsd"])
        for size in sizes:
            logged = table.get(("windows+log", size, "idle"))
            if logged is not None and logged[2]["log_key"]:
                km = statistics.median(abs(v) for v in logged[2]["log_key"])
                check("windows+log %s key_us against the photodiode" % size, "%.3f" % km,
                      km <= t["log_key_median_abs"], "median <= %.1f" % t["log_key_median_abs"])
        if len(idle) > 1:
            first, *others = sorted(idle, key=sizes.index)
            for size in others:
                change = idle[size][0]["median"] - idle[first][0]["median"]
                check("%s duration median at %s against %s" % (prog, size, first), "%+.2f" % change,
                      abs(change) <= t["size_median_change"], "within %.1f" % t["size_median_change"])
    # Busy rounds against the same program's idle ones.
    for prog in ["linux"] + windows[:1]:
        for size in sizes:
            idle, busy = table.get((prog, size, "idle")), table.get((prog, size, "busy"))
            if idle is None or busy is None:
                continue
            for i, name in ((0, "duration"), (1, "rt")):
                change = busy[i]["median"] - idle[i]["median"]
                check("%s %s busy %s median against idle" % (prog, size, name), "%+.2f" % change,
                      abs(change) <= b["median_change"], "within %.1f" % b["median_change"])
            check("%s %s busy durations within 2 ms" % (prog, size), "%.0f%%" % busy[0]["within2"],
                  busy[0]["within2"] >= b["dur_within2"], ">= %.0f%%" % b["dur_within2"])
            check("%s %s busy rt rSD" % (prog, size), "%.2f" % busy[1]["rsd"], busy[1]["rsd"] <= b["rt_rsd"],
                  "<= %.1f" % b["rt_rsd"])
    if lines:
        print()
        print("Targets of the Windows program (idle) and of both programs under load (busy):")
        for line in lines:
            print("  " + line)
    return ["", "**Targets of the Windows program (idle) and of both programs under load (busy)**", ""] + \
        ["- " + line for line in lines] if lines else []


def timing_log_tables(table, keys, misses):
    """The timing log against the photodiode, and each program with its log against without; prints
    them and returns them as Markdown lines."""
    md = []
    logged = [k for k in keys if k[0].endswith(LOGGED_SUFFIX) and table[k][2]["log_dur"]]
    if not logged:
        return md
    print()
    print("Timing log against the photodiode: |log - probe| in ms (durations: shown_us against the interval "
          "seen; keys: key_us against the press)")
    print("%-12s %-10s %-5s | %6s %6s %6s | %6s %6s %6s" % ("presenter", "size", "load", "n", "median", "p99",
                                                          "n", "median", "p99"))
    md.append("")
    md.append("**The timing log against the photodiode** (absolute difference in ms: the log's `shown_us` of "
              "each blank and fixation screen against the interval the probe saw, and its `key_us` against the "
              "delay at which the probe pressed the key)")
    md.append("")
    md.append("| presenter | size | load | screens | duration median | duration p99 | keys | key median | key p99 |")
    md.append("|---" * 9 + "|")
    for key in logged:
        e = table[key][2]
        dur = [abs(v) for v in e["log_dur"]]
        ks = [abs(v) for v in e["log_key"]]
        dm, dp = statistics.median(dur), percentile(dur, 99)
        km = statistics.median(ks) if ks else math.nan
        kp = percentile(ks, 99)
        bad = key[0] in LOG_TARGETED and key[2] == "idle" and not (
            dm <= TARGETS["log_median_abs"] and km <= TARGETS["log_median_abs"])
        if bad:
            misses.append("%s %s log" % (key[0], key[1]))
        print("%-12s %-10s %-5s | %6d %6.3f %6.3f | %6d %6.3f %6.3f%s" % (key[0], key[1], key[2], len(dur), dm, dp,
                                                                      len(ks), km, kp, " *" if bad else ""))
        md.append("| %s | %s | %s | %d | %.3f | %.3f | %d | %.3f | %.3f |" % (key[0], key[1], key[2], len(dur), dm, dp,
                                                                             len(ks), km, kp))
    md.append("")
    print("  target for linux+log (idle): both medians <= %.1f ms; * marks a miss" % TARGETS["log_median_abs"])

    # The log must not change the run's own timing: with it and without it, against the spread of
    # the rounds without it.
    md += effect_table(table, keys, LOGGED_SUFFIX, "Log on against off", "The timing log's effect on the run",
                       "with the log minus without", "without the log")
    return md


def effect_table(table, keys, suffix, title, heading, difference, base_name):
    """Each program run with `suffix` against the same program without, pooled over the rounds,
    against the spread of the per-round medians without; prints it and returns Markdown lines."""
    md = []
    print()
    print("%s: pooled median and rSD %s (ms), and the range of the rounds' medians %s" % (title, difference, base_name))
    md.append("**%s** (%s, pooled over the rounds; range: the spread of the per-round medians %s)" % (
        heading, difference, base_name))
    md.append("")
    md.append("| program | size | load | Δ dur median | Δ dur rSD | dur round range | Δ rt median | Δ rt rSD | "
              "rt round range |")
    md.append("|---" * 9 + "|")
    for key in [k for k in keys if k[0].endswith(suffix)]:
        base = (key[0][:-len(suffix)], key[1], key[2])
        if base not in table:
            continue
        on, off = table[key], table[base]
        rounds = off[2]["round_medians"]
        dur_range = max(r[0] for r in rounds) - min(r[0] for r in rounds)
        rt_range = max(r[1] for r in rounds) - min(r[1] for r in rounds)
        dd, dr = on[0]["median"] - off[0]["median"], on[0]["rsd"] - off[0]["rsd"]
        rd, rr = on[1]["median"] - off[1]["median"], on[1]["rsd"] - off[1]["rsd"]
        if len(rounds) < 2:
            verdict = "one round: no spread to judge by"
        elif abs(dd) <= dur_range and abs(rd) <= rt_range:
            verdict = "within the spread"
        else:
            verdict = "OUTSIDE the spread"
        print("%-8s %-10s %-5s | dur %+6.3f (rSD %+6.3f), rounds span %.3f | rt %+6.3f (rSD %+6.3f), rounds span "
              "%.3f | %s" % (base[0], key[1], key[2], dd, dr, dur_range, rd, rr, rt_range, verdict))
        md.append("| %s | %s | %s | %+.3f | %+.3f | %.3f | %+.3f | %+.3f | %.3f |" % (
            base[0], key[1], key[2], dd, dr, dur_range, rd, rr, rt_range))
    md.append("")
    return md


def slow_disk_tables(table, keys, runs):
    """The journal on a slow disk (every flush 100 ms longer) against a normal one: how many flushes
    the shim slowed in each run, and the run's timing with the slow disk minus without."""
    slowed = [k for k in keys if k[0].endswith(SLOW_SUFFIX)]
    if not slowed:
        return []
    counts = {}
    index = os.path.join(runs, "index.txt")
    with open(index) as f:
        for line in f:
            prog, size, load, _, directory = line.split()
            if prog.endswith(SLOW_SUFFIX):
                try:
                    with open(os.path.join(directory, "slow-fsync.log")) as log:
                        calls = [entry.split() for entry in log]
                except OSError:
                    calls = []
                counts.setdefault((prog, size, load), []).append((len(calls), sum(int(c[-1]) for c in calls)))
    print()
    md = ["", "**The slow disk** (each fsync of the program 100 ms longer, through a preloaded library: the "
              "journal's flush after every trial and the result file's at the end)", ""]
    for key in slowed:
        runs_seen = counts.get(key, [])
        line = "%s %s %s: %s flushes slowed per run (%s ms in all per run)" % (
            key[0], key[1], key[2], "/".join(str(n) for n, _ in runs_seen) or "no",
            "/".join(str(ms) for _, ms in runs_seen) or "0")
        print(line)
        md.append("- " + line)
    md.append("")
    return md + effect_table(table, keys, SLOW_SUFFIX, "Slow disk against normal", "The slow disk's effect on the run",
                             "with the slow disk minus without", "on the normal disk")


def mark(ok):
    return " " if ok else "*"


def parse_arguments():
    """What run-timing passes to an analysis: the runs, where the CSV goes and the experiment;
    returns the arguments, the fixation list and the (name, colour) pairs."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--blank-ms", type=float, required=True)
    ap.add_argument("--fix-ms", required=True)
    ap.add_argument("--colours", required=True)
    ap.add_argument("--machine", default="")
    ap.add_argument("--trials", type=int, required=True)
    args = ap.parse_args()
    return args, [int(v) for v in args.fix_ms.split()], [tuple(p.split("=")) for p in args.colours.split(",")]


def pooled_runs(args, analyse, wanted=lambda prog: True):
    """Every run of the index that `wanted` takes, analysed by analyse(prog, screen, directory) ->
    (run, problems) and pooled over the rounds by (program, screen, load): numbers added, lists
    joined, dicts of lists joined key by key. The problems are printed; returns (pooled, ok)."""
    pooled, ok = {}, True
    with open(os.path.join(args.runs, "index.txt")) as f:
        for line in f:
            prog, screen, load, rnd, directory = line.split()
            if not wanted(prog):
                continue
            run, problems = analyse(prog, screen, directory)
            for p in problems:
                print("  %s %s %s round %s: %s" % (prog, screen, load, rnd, p), file=sys.stderr)
            ok = ok and not problems
            if run is None:
                continue
            entry = pooled.setdefault((prog, screen, load), {})
            for k, v in run.items():
                if isinstance(v, dict):
                    for kk, vv in v.items():
                        entry.setdefault(k, {}).setdefault(kk, []).extend(vv)
                else:
                    entry[k] = entry.get(k, 0 if isinstance(v, int) else []) + v
    return pooled, ok


def finish(args, ok):
    """The analysis's last lines; its exit code."""
    if args.machine:
        print("machine: " + args.machine)
    print("CSV: %s" % args.out)
    return 0 if ok else 1


def main():
    args, fix_ms, colours = parse_arguments()
    title_colour = dict(colours)["title"].lower()
    os.makedirs(args.out, exist_ok=True)
    ok = True

    per_run = []
    index = os.path.join(args.runs, "index.txt")
    if os.path.exists(index):
        with open(index) as f:
            for line in f:
                prog, size, load, rnd, directory = line.split()
                summary, rows, problems, warnings = analyse_run(directory, colours, args.blank_ms, fix_ms,
                                                                args.trials)
                for p in problems:
                    print("  %s %s %s round %s: %s" % (prog, size, load, rnd, p), file=sys.stderr)
                for p in warnings:
                    print("  %s %s %s round %s: warning: %s" % (prog, size, load, rnd, p), file=sys.stderr)
                if problems:
                    ok = False
                if summary is None:
                    continue
                per_run.append(((prog, size, load), int(rnd), summary, len(problems)))
                name = os.path.join(args.out, "trials-%s-%s-%s-%s.csv" % (prog, size, load, rnd))
                keys = ["trial", "blank_ms", "blank_err_ms", "fix_asked_ms", "fix_ms", "fix_err_ms", "delay_ms",
                        "rt_ms", "answer", "rt_err_ms", "log_blank_diff_ms", "log_fixation_diff_ms",
                        "log_key_diff_ms"]
                with open(name, "w", newline="") as f:
                    w = csv.DictWriter(f, fieldnames=keys)
                    w.writeheader()
                    for row in rows:
                        w.writerow({k: (("%.3f" % v) if isinstance(v, float) else v) for k, v in row.items()})

    # Every trial of a presenter, size and load pooled over the rounds; each round on its own too.
    pooled = {}
    for key, rnd, summary, nprob in per_run:
        entry = pooled.setdefault(key, {"dur": [], "rt": [], "trials": 0, "rounds": 0, "problems": 0,
                                        "lost_keys": 0, "log_dur": [], "log_key": [], "round_medians": []})
        entry["log_dur"] += summary["log_dur"]
        entry["log_key"] += summary["log_key"]
        entry["round_medians"].append((statistics.median(summary["dur_errors"]) if summary["dur_errors"] else math.nan,
                                       statistics.median(summary["rt_errors"]) if summary["rt_errors"] else math.nan))
        entry["dur"] += summary["dur_errors"]
        entry["rt"] += summary["rt_errors"]
        entry["trials"] += summary["trials"]
        entry["rounds"] += 1
        entry["problems"] += nprob
        entry["lost_keys"] += summary["lost_keys"]
    table = {key: (figures(e["dur"]), figures(e["rt"]), e) for key, e in pooled.items()}

    def against_yardstick(key, dur, rt):
        """Median and robust SD of a presenter minus the yardstick's, same size and load."""
        ys = table.get(("yardstick", key[1], key[2]))
        if ys is None or key[0] == "yardstick":
            return [math.nan] * 4
        return [dur["median"] - ys[0]["median"], dur["rsd"] - ys[0]["rsd"], rt["median"] - ys[1]["median"],
                rt["rsd"] - ys[1]["rsd"]]

    def sort_key(key):
        prog, size, load = key
        w, h = (int(v) for v in size.split("x"))
        return (w * h, load, ORDER.index(prog) if prog in ORDER else len(ORDER), prog)

    keys = sorted(table, key=sort_key)
    with open(os.path.join(args.out, "timing.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["program", "size", "load", "round", "trials"] + ["dur_" + k for k in FIGURE_KEYS] +
                   ["rt_" + k for k in FIGURE_KEYS] +
                   ["dur_median_vs_yardstick", "dur_rsd_vs_yardstick", "rt_median_vs_yardstick",
                    "rt_rsd_vs_yardstick", "blank_median", "fix_median", "max_poll_gap_us", "lost_keys", "problems"])

        def fmt(v):
            return "%.3f" % v if isinstance(v, float) else str(v)

        for key, rnd, s_, nprob in sorted(per_run, key=lambda r: (sort_key(r[0]), r[1])):
            dur, rt = figures(s_["dur_errors"]), figures(s_["rt_errors"])
            same_round = [r for r in per_run if r[0] == ("yardstick", key[1], key[2]) and r[1] == rnd]
            if same_round and key[0] != "yardstick":
                yd, yr = figures(same_round[0][2]["dur_errors"]), figures(same_round[0][2]["rt_errors"])
                vs = [dur["median"] - yd["median"], dur["rsd"] - yd["rsd"], rt["median"] - yr["median"],
                      rt["rsd"] - yr["rsd"]]
            else:
                vs = [math.nan] * 4
            w.writerow(list(key) + [rnd, s_["trials"]] + [fmt(dur[k]) for k in FIGURE_KEYS] +
                       [fmt(rt[k]) for k in FIGURE_KEYS] + [fmt(v) for v in vs] +
                       [fmt(s_["blank_median"]), fmt(s_["fix_median"]), "%.0f" % s_["max_poll_gap_us"],
                        s_["lost_keys"], nprob])
        for key in keys:
            dur, rt, e = table[key]
            w.writerow(list(key) + ["all", e["trials"]] + [fmt(dur[k]) for k in FIGURE_KEYS] +
                       [fmt(rt[k]) for k in FIGURE_KEYS] + [fmt(v) for v in against_yardstick(key, dur, rt)] +
                       ["", "", "", e["lost_keys"], e["problems"]])

    # The tables, as text and as Markdown (for the timing documentation).
    md = []
    misses = []
    if table:
        for size, load in sorted({(k[1], k[2]) for k in keys}, key=lambda sl: sort_key(("", sl[0], sl[1]))):
            group = [k for k in keys if k[1] == size and k[2] == load]
            ys = table.get(("yardstick", size, load))
            print()
            print("%s, %s: errors in ms (screen duration: photodiode interval - asked; rt: recorded - injected)" %
                  (size, load))
            head = "%-9s %5s | %-44s | %-44s | %-23s" % (
                "presenter", "n", "duration: median rSD <=1ms <=2ms >10ms SD p99 max",
                "rt: median rSD <=1ms <=2ms >10ms SD p99 max", "vs yardstick: dur med/rSD rt med/rSD")
            print(head)
            md.append("**%s, %s** (errors in ms; rSD = 1.4826 × MAD; shares of trials within 1 ms, within 2 ms "
                      "and over 10 ms; p99 and max of the absolute error)" % (size, load))
            md.append("")
            md.append("| presenter | trials | dur median | dur rSD | ≤1 ms | ≤2 ms | >10 ms | dur SD | dur p99 | "
                      "dur max | rt median | rt rSD | ≤1 ms | ≤2 ms | >10 ms | rt SD | rt p99 | rt max | "
                      "Δ dur median | Δ dur rSD | Δ rt median | Δ rt rSD |")
            md.append("|---" * 22 + "|")
            for key in group:
                dur, rt, e = table[key]
                vs = against_yardstick(key, dur, rt)
                marks = {}
                if key[0] in TARGETED and load == "idle" and ys is not None:
                    t = TARGETS
                    marks["dm"] = vs[0] <= t["dur_median_over_yardstick"]
                    marks["dr"] = dur["rsd"] <= t["dur_rsd"]
                    marks["d2"] = dur["within2"] >= ys[0]["within2"] - t["dur_within2_below_yardstick"]
                    marks["rm"] = abs(rt["median"]) <= t["rt_median_abs"]
                    marks["rr"] = rt["rsd"] <= t["rt_rsd"]
                    for name, good in marks.items():
                        if not good:
                            misses.append("%s %s %s" % (key[0], size, name))

                def m(name):
                    return "*" if name in marks and not marks[name] else " "

                print("%-9s %5d | %+6.2f%s %4.2f%s %5.0f%% %4.0f%%%s %4.0f%% %5.2f %5.2f %6.2f | "
                      "%+6.2f%s %4.2f%s %5.0f%% %4.0f%% %4.0f%% %5.2f %5.2f %6.2f | %+5.2f/%+5.2f %+5.2f/%+5.2f" % (
                          key[0], dur["n"], dur["median"], m("dm"), dur["rsd"], m("dr"), dur["within1"],
                          dur["within2"], m("d2"), dur["over10"], dur["sd"], dur["p99"], dur["max"],
                          rt["median"], m("rm"), rt["rsd"], m("rr"), rt["within1"], rt["within2"], rt["over10"],
                          rt["sd"], rt["p99"], rt["max"], vs[0], vs[1], vs[2], vs[3]))

                def c(v, fmt_, name=None):
                    text = "n/a" if isinstance(v, float) and math.isnan(v) else fmt_ % v
                    return text + (" ✗" if name in marks and not marks[name] else "")

                md.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
                          "| %s | %s | %s | %s |" % (
                              key[0], e["trials"], c(dur["median"], "%+.2f", "dm"), c(dur["rsd"], "%.2f", "dr"),
                              c(dur["within1"], "%.0f%%"), c(dur["within2"], "%.0f%%", "d2"),
                              c(dur["over10"], "%.0f%%"), c(dur["sd"], "%.2f"), c(dur["p99"], "%.2f"),
                              c(dur["max"], "%.2f"), c(rt["median"], "%+.2f", "rm"), c(rt["rsd"], "%.2f", "rr"),
                              c(rt["within1"], "%.0f%%"), c(rt["within2"], "%.0f%%"), c(rt["over10"], "%.0f%%"),
                              c(rt["sd"], "%.2f"), c(rt["p99"], "%.2f"), c(rt["max"], "%.2f"),
                              c(vs[0], "%+.2f"), c(vs[1], "%+.2f"), c(vs[2], "%+.2f"), c(vs[3], "%+.2f")))
            md.append("")
        # The screen size must not matter: the Linux program's median at each size against the smallest.
        sizes = sorted({k[1] for k in keys}, key=lambda sz: sort_key(("", sz, ""))[0])
        for prog in TARGETED:
            for load in sorted({k[2] for k in keys}):
                base = table.get((prog, sizes[0], load))
                for size in sizes[1:]:
                    other = table.get((prog, size, load))
                    if base is None or other is None:
                        continue
                    change = other[0]["median"] - base[0]["median"]
                    good = abs(change) <= TARGETS["size_median_change"] or load != "idle"
                    if not good:
                        misses.append("%s %s size" % (prog, size))
                    line = "%s, %s: duration median at %s %+.2f ms against %s%s" % (
                        prog, load, size, change, sizes[0], "" if good else " (target: within 0.3 ms)")
                    print(line)
                    md.append("- " + line)
        t = TARGETS
        print("  targets for linux (idle): dur median <= yardstick + %.1f, dur rSD <= %.2f, within 2 ms no more than "
              "%.0f points below the yardstick, |rt median| <= %.1f, rt rSD <= %.2f, median at other sizes within "
              "%.1f; * marks a miss" % (t["dur_median_over_yardstick"], t["dur_rsd"],
                                       t["dur_within2_below_yardstick"], t["rt_median_abs"], t["rt_rsd"],
                                       t["size_median_change"]))
        log_lines = timing_log_tables(table, keys, misses)
        md += log_lines
        md += slow_disk_tables(table, keys, args.runs)
        md += windows_and_load_targets(table, misses)
        print("  missed: " + (", ".join(misses) if misses else "none"))
        with open(os.path.join(args.out, "summary.md"), "w") as f:
            f.write("\n".join(md) + "\n")

    # Start-up: process start to the title on screen, and the decode loop of the same files.
    starts = {}
    for path in sorted(glob.glob(os.path.join(args.runs, "startup-*.txt"))):
        prog, rep = os.path.basename(path)[len("startup-"):-len(".txt")].rsplit("-", 1)
        start, pixels, _, _, _ = read_events(path)
        title = next((onset for onset, colour, _ in pixels if colour == title_colour), None)
        starts.setdefault(prog, {})[int(rep)] = (title - start) / 1e6 if title is not None else math.nan
    decodes = {}
    decode_file = os.path.join(args.runs, "decode.txt")
    if os.path.exists(decode_file):
        with open(decode_file) as f:
            for line in f:
                p = line.split()
                wall = int(p[3]) / 1e3
                loop = float(p[5]) if len(p) > 5 and p[4] == "decode_ms" else math.nan
                decodes.setdefault(p[1], {})[int(p[2])] = (wall, loop)
    if starts:
        with open(os.path.join(args.out, "startup.csv"), "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["program", "run", "title_ms", "decode_process_ms", "decode_loop_ms", "ratio"])
            print()
            print("Start-up: process start to title on screen, against the decoder alone in a loop (ms)")
            print("%-8s %10s %14s %12s %7s" % ("program", "to title", "decode process", "decode loop", "ratio"))
            for prog in starts:
                reps = sorted(starts[prog])
                rows = []
                for r in reps:
                    wall, loop = decodes.get(prog, {}).get(r, (math.nan, math.nan))
                    rows.append((starts[prog][r], wall, loop))
                    w.writerow([prog, r, "%.1f" % starts[prog][r], "%.1f" % wall, "%.1f" % loop,
                                "%.3f" % (starts[prog][r] / wall)])
                t = statistics.median(x[0] for x in rows)
                d = statistics.median(x[1] for x in rows)
                lp = statistics.median(x[2] for x in rows)
                ratio = t / d
                w.writerow([prog, "median", "%.1f" % t, "%.1f" % d, "%.1f" % lp, "%.3f" % ratio])
                print("%-8s %10.0f %14.0f %12.0f %6.2f%s" % (prog, t, d, lp, ratio,
                                                              mark(ratio <= TARGETS["startup_ratio"])))
            print("  (ratio: to title / decode process; * above %.1f)" % TARGETS["startup_ratio"])
            if any(math.isnan(v) for p in starts for v in starts[p].values()):
                ok = False
    return finish(args, ok)


if __name__ == "__main__":
    sys.exit(main())
