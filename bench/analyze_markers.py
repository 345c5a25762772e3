#!/usr/bin/env python3
"""The marker mode's figures: each marker byte's arrival at the trigger box against the onset it marks.

The probe's pseudo-terminal stands in for a trigger box: every byte the presenter wrote is stamped
as it arrives (CLOCK_MONOTONIC, as the photodiode's reads). For each run with markers ("+mark"):

- onset markers: the arrival of each screen's code (title, blank, fixation, stimulus, end) minus
  the screen's onset. The onset is the photodiode's: the pixel change (the midpoint of the two
  reads around it); in refresh mode the simulated monitor's, which shows a screen put up by X
  Present's vblank copy at its vblank and any other change at the next vblank after it.
- the program's own view, from its timing log: each code's write minus its onset stamp
  (marker_us - onset_us), which is the hand-off to the marker thread when not locked.
- answer markers: the arrival of each answer's code minus the presenter's own handling of the key.
  A program's handling is its key stamp in its timing log (key_us after the stimulus's onset_us),
  carried to the box's clock by the median difference of every onset marker's arrival and its
  marker_us (the moment the program wrote it, on the program's clock); the yardstick writes no log,
  so only the press is given for it: the answer's arrival minus the probe's key press.

Figures: median, robust SD (1.4826 x MAD), share within 1 ms, 99th percentile and maximum of the
absolute offset, rounds pooled. Targets (the Linux program, idle): onset markers |median| <= 0.3 ms,
rSD <= 0.2 ms, 99% within 1 ms, without the key (the normal mode) and with it (refresh mode,
syncToRefresh 1); answer markers |median| <= 0.3 ms after the key's handling; busy medians within
0.5 ms of idle.
"""
import csv
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analyze import figures, finish, mark, parse_arguments, pooled_runs, read_events, read_timing_log  # noqa: E402
from analyze_refresh import eye_onset, read_completions  # noqa: E402

# The codes run-timing gives the events.
CODES = {"title": 1, "blank": 2, "fix": 3, "stim": 4, "left": 5, "right": 6, "end": 7}
TARGETS = {"median_abs": 0.3, "rsd": 0.2, "within1": 99.0, "answer_median_abs": 0.3, "busy_change": 0.5}
TARGETED = ("linux+mark", "linux+sync+mark")


def read_markers(path):
    """The box's bytes: (arrival ns, value), in order."""
    out = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "marker":
                out.append((int(parts[1]), int(parts[2])))
    return out


def onsets_of(pixels, colours, completions, period_ns, locked):
    """The screens in order, from the title to the end: (name, onset ns as the eye saw it). In refresh
    mode a locked presenter's screens reach the eye at the vblank of their copy, any other's at the
    next vblank after the change."""
    names = {}
    for name, value in colours:
        names.setdefault(value.lower(), name)
    screens = []
    for mid, colour, gap in pixels:
        name = names.get(colour)
        if name is None or (not screens and name != "title"):
            continue
        name = "end" if name == "bg" else name
        onset = mid
        if period_ns and locked:
            onset, _ = eye_onset(mid + gap - gap // 2, mid - gap // 2, completions, period_ns)
        elif period_ns:
            onset = -(-mid // period_ns) * period_ns
        screens.append((name, onset))
        if name == "end":
            break
    return screens


def analyse_run(directory, prog, colours, trials, fps):
    events = os.path.join(directory, "events.txt")
    if not os.path.exists(events):
        return None, ["no event log"]
    problems = []
    _, pixels, keys, exit_info, represses = read_events(events)
    if exit_info is None or exit_info[2] != "exited" or exit_info[1] != 0:
        problems.append("program end: %s" % (exit_info,))
    period_ns = (1000000 // fps) * 1000 if fps else 0
    locked = "+sync" in prog
    screens = onsets_of(pixels, colours, read_completions(events) if fps else [], period_ns, locked)
    arrived = [(t, v) for t, v in read_markers(events) if v != 0]
    want = [CODES["title"]]
    for i in range(trials):
        want += [CODES["blank"], CODES["fix"], CODES["stim"], CODES["left"] if i % 2 == 0 else CODES["right"]]
    want.append(CODES["end"])
    codes = [v for _, v in arrived]
    if codes != want:
        problems.append("codes %s..., expected %s..." % (codes[:12], want[:12]))
        return None, problems
    expected_names = ["title"] + ["blank", "fix", "stim"] * trials + ["end"]
    if [n for n, _ in screens] != expected_names:
        problems.append("screens %s..." % [n for n, _ in screens][:10])
        return None, problems
    onset_arrivals = [t for t, v in arrived if v not in (CODES["left"], CODES["right"])]
    answer_arrivals = [t for t, v in arrived if v in (CODES["left"], CODES["right"])]
    out = {"onset": [], "answer": [], "press": [], "own": [], "by_screen": {}, "fitted": []}
    # Xvfb's vblank timer fires up to a millisecond before the vblank it stamps, by an amount that
    # differs from run to run: the regular grid closest to where the display really put screens up
    # is the nominal one moved by the run's median stamp offset.
    completions = read_completions(events) if fps and locked else []
    shift = statistics.median([ust - msc * period_ns for ust, msc, _ in completions]) if completions else None
    for (name, onset), at in zip(screens, onset_arrivals):
        offset = (at - onset) / 1e6
        out["onset"].append(offset)
        out["by_screen"].setdefault(name, []).append(offset)
        if shift is not None:
            out["fitted"].append((at - onset - shift) / 1e6)
    log = read_timing_log(directory)
    # The program's own view: its write minus its onset stamp (the hand-off to the marker thread).
    out["own"] = [(int(row["marker_us"]) - int(row["onset_us"])) / 1e3 for row in (log or {}).values()
                  if row.get("marker_us") and row.get("onset_us")]
    origin = None
    if log is not None:
        # The program's clock to the box's: every onset marker's arrival minus its marker_us.
        order = [(0, "title")] + [(i + 1, s) for i in range(trials) for s in ("blank", "fixation", "stimulus")] + [(0, "end")]
        diffs = []
        for (trial, screen), at in zip(order, onset_arrivals):
            written = log.get((trial, screen), {}).get("marker_us", "")
            if written:
                diffs.append(at / 1e3 - int(written))
        origin = statistics.median(diffs) if diffs else None
    for i, at in enumerate(answer_arrivals):
        if i in keys and i not in represses:
            out["press"].append((at - keys[i][0]) / 1e6)
        row = (log or {}).get((i + 1, "stimulus"), {})
        if origin is not None and row.get("key_us") and row.get("onset_us"):
            handled_us = origin + int(row["onset_us"]) + int(row["key_us"])
            out["answer"].append(at / 1e3 / 1e3 - handled_us / 1e3)
    return out, problems


def main():
    args, _, colours = parse_arguments()
    os.makedirs(args.out, exist_ok=True)
    pooled, ok = pooled_runs(args, lambda prog, screen, directory: analyse_run(
        directory, prog, colours, args.trials, int(screen.split("@")[1]) if "@" in screen else 0),
        wanted=lambda prog: prog.endswith("+mark"))

    columns = ["program", "screen", "load", "markers", "onset_median", "onset_rsd", "onset_within1", "onset_p99",
               "onset_max", "answers", "answer_median", "answer_rsd", "answer_within1", "press_median", "press_rsd",
               "busy_change", "targets", "own_median", "own_p99"]
    rows = []
    for (prog, screen, load), e in sorted(pooled.items(), key=lambda kv: (kv[0][1], kv[0][2], kv[0][0])):
        onset, answer, press, own = figures(e["onset"]), figures(e["answer"]), figures(e["press"]), figures(e.get("own", []))
        idle = pooled.get((prog, screen, "idle"))
        change = onset["median"] - figures(idle["onset"])["median"] if idle and load != "idle" else math.nan
        verdict = ""
        if prog in TARGETED:
            if load == "idle":
                checks = [abs(onset["median"]) <= TARGETS["median_abs"], onset["rsd"] <= TARGETS["rsd"],
                          onset["within1"] >= TARGETS["within1"],
                          not e["answer"] or abs(answer["median"]) <= TARGETS["answer_median_abs"]]
            else:
                checks = [not math.isnan(change) and abs(change) <= TARGETS["busy_change"]]
            verdict = "met" if all(checks) else "MISSED"
        rows.append([prog, screen, load, len(e["onset"]), onset["median"], onset["rsd"], onset["within1"], onset["p99"],
                     onset["max"], len(e["answer"]), answer["median"], answer["rsd"], answer["within1"],
                     press["median"], press["rsd"], change, verdict, own["median"], own["p99"]])
    with open(os.path.join(args.out, "markers.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(columns)
        for row in rows:
            w.writerow([("%.3f" % v) if isinstance(v, float) else v for v in row])
    with open(os.path.join(args.out, "markers-by-screen.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["program", "screen", "load", "event", "n", "median", "rsd", "within1"])
        for (prog, screen, load), e in sorted(pooled.items()):
            for name, values in sorted(e.get("by_screen", {}).items()):
                fig = figures(values)
                w.writerow([prog, screen, load, name, len(values), "%.3f" % fig["median"], "%.3f" % fig["rsd"],
                            "%.1f" % fig["within1"]])

    print()
    print("Markers: each code's arrival at the box minus its onset (photodiode; refresh mode: the simulated")
    print("monitor), and each answer's minus the key's handling (ms; rounds pooled)")
    print("%-20s %-14s %-5s %5s %7s %6s %6s %6s %6s | %4s %7s %6s %6s | %7s %6s | %6s %s" % (
        "program", "screen", "load", "n", "median", "rSD", "<=1", "p99", "max", "n", "answer", "rSD", "<=1",
        "press", "rSD", "busy", "targets"))
    for r in rows:
        print("%-20s %-14s %-5s %5d %+7.3f %6.3f %5.1f%% %6.3f %6.3f | %4d %+7.3f %6.3f %5.1f%% | %+7.3f %6.3f | "
              "%+6.3f %s" % (r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13],
                             r[14], r[15], r[16] + mark(r[16] != "MISSED") if r[16] else ""))
    print("  answer: the arrival minus the program's key stamp (its timing log); press: minus the probe's press.")
    for r in rows:
        if not math.isnan(r[17]):
            print("  %s %s %s: the log's marker_us - onset_us: median %+.3f ms, p99 %.3f ms" % (r[0], r[1], r[2], r[17], r[18]))
    for (prog, screen, load), e in sorted(pooled.items()):
        if e.get("fitted"):
            fig = figures(e["fitted"])
            print("  %s %s %s: against each run's own grid (the vblanks moved by the run's median stamp offset):"
                  " median %+.3f, rSD %.3f, %.1f%% within 1 ms" % (prog, screen, load, fig["median"], fig["rsd"],
                                                                    fig["within1"]))
    print("  Targets (%s, idle): |median| <= 0.3, rSD <= 0.2, >= 99%% within 1 ms, answers |median| <= 0.3;"
          " busy: median within 0.5 of idle" % " and ".join(TARGETED))
    return finish(args, ok)


if __name__ == "__main__":
    sys.exit(main())
