#!/usr/bin/env python3
"""The refresh mode's figures: the presenters measured against a simulated monitor.

The display (Xvfb -fakescreenfps F) has vblank m at m x T on CLOCK_MONOTONIC, T = 1000000 // F
microseconds. A monitor shows what the frame buffer holds at each vblank: a screen that X Present
put up with its vblank copy (the probe heard the completion: its UST lies between the last read
that saw the old colour and the first that saw the new one) reaches the eye at that vblank, MSC x T;
any other change reaches it at the next vblank after it happened. From these eye onsets:

- onset offset: the change the probe saw minus the nearest vblank (how close to the grid a
  screen really went up; the copy itself takes time);
- frames shown by each blank and fixation screen against the whole frames asked (the nearest
  number, at least one), and the duration error against the milliseconds asked;
- reaction-time error: the program's rt minus the key press's delay after the eye onset;
- missed frames: frames a blank or fixation screen stood beyond those asked (the next screen came
  late), against the timing log's frames_missed of that next screen.
"""
import csv
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analyze import (figures, finish, fixation_durations, mark, parse_arguments, read_events, read_results,  # noqa: E402
                     read_timing_log, screens_after_title)

# The Linux program with syncToRefresh 1, idle, at every rate.
# The reaction-time median is judged against the yardstick locked the same way in the same run: what
# this display allows (Xvfb's vblank stamps are its timer's, early by a few tenths of a millisecond).
TARGETS = {"onset_within": 1.5, "onset_share": 95.0, "exact_share": 95.0, "rt_median_vs_yardstick": 0.3,
           "rt_rsd": 0.5}
TARGETED = "linux+sync"
YARDSTICK = "yardstick+sync"
# Clock slack when matching a completion to a change (the probe's reads and the server's stamps).
MATCH_SLACK_NS = 100000


def frames_for(ms, period_us):
    """Whole frames of ms at the period: the nearest number (within 1/50 frame of a half rounds up), >= 1."""
    return max(1, math.floor(ms * 1000.0 / period_us + 0.5 + 1.0 / 50))


def read_completions(path):
    """The probe's Present completions: (UST ns, MSC, when the probe read the notice, ns)."""
    out = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "present":
                out.append((int(parts[1]) * 1000, int(parts[2]), int(parts[3])))
    return sorted(out)


def eye_onset(at, prev, completions, period_ns):
    """When the simulated monitor showed a change first read at `at` (old colour last read at `prev`).

    The change is a vblank copy when a completion was stamped before it was seen and its notice
    (sent once the copy is done) came after the old colour was last read.
    """
    for ust, msc, notice in completions:
        if ust <= at + MATCH_SLACK_NS and notice >= prev - MATCH_SLACK_NS:
            return msc * period_ns, True
    mid = (at + prev) // 2
    return -(-mid // period_ns) * period_ns, False


def analyse_run(directory, colours, blank_ms, fix_ms, trials, fps):
    period_us = 1000000 // fps
    period_ns = period_us * 1000
    events = os.path.join(directory, "events.txt")
    if not os.path.exists(events):
        return None, ["no event log (the probe did not run)"]
    problems = []
    _, pixels, keys, exit_info, represses = read_events(events)
    if exit_info is None or exit_info[2] != "exited" or exit_info[1] != 0:
        problems.append("program end: %s" % (exit_info,))
    completions = read_completions(events)
    onsets = []  # (raw onset ns, eye onset ns, screen name, by Present's vblank copy)
    for mid, name, gap in screens_after_title(pixels, colours):
        at, prev = mid + gap - gap // 2, mid - gap // 2
        eye, vblank_copy = eye_onset(at, prev, completions, period_ns)
        onsets.append((mid, eye, name, vblank_copy))
    results = read_results(directory) or []
    log = read_timing_log(directory)
    fix_req = fixation_durations(fix_ms, trials)
    out = {"offsets": [], "exact": [], "dur": [], "rt": [], "seen_missed": 0, "log_missed": 0,
           "missed_agree": 0, "missed_screens": 0, "vblank_copies": 0, "screens": 0, "trials": 0}
    for i in range(trials):
        triple = onsets[3 * i:3 * i + 3]
        if [t[2] for t in triple] != ["blank", "fix", "stim"]:
            problems.append("trial %d: screens %s" % (i + 1, [t[2] for t in triple]))
            break
        out["trials"] += 1
        for raw, eye, _, copy in triple:
            nearest = round(raw / period_ns) * period_ns
            out["offsets"].append((raw - nearest) / 1e6)
            out["vblank_copies"] += copy
            out["screens"] += 1
        (_, b, _, _), (_, f, _, _), (_, s, _, _) = triple
        for screen, start, end, asked_ms, nxt in (("blank", b, f, blank_ms, "fixation"),
                                                  ("fixation", f, s, fix_req[i], "stimulus")):
            shown = round((end - start) / period_ns)
            asked = frames_for(asked_ms, period_us)
            out["exact"].append(shown == asked)
            out["dur"].append((end - start) / 1e6 - asked_ms)
            seen = max(0, shown - asked)
            out["seen_missed"] += seen
            if log is not None:
                logged = log.get((i + 1, nxt), {}).get("frames_missed", "")
                if logged != "":
                    out["log_missed"] += int(logged)
                    out["missed_agree"] += int(logged) == seen
                    out["missed_screens"] += 1
        if i in keys and i not in represses and i < len(results):
            press, _ = keys[i]
            out["rt"].append(results[i][2] - (press - s) / 1e6)
    if len(results) != trials:
        problems.append("%d result lines for %d trials" % (len(results), trials))
    return out, problems


def main():
    args, fix_ms, colours = parse_arguments()
    os.makedirs(args.out, exist_ok=True)
    ok = True
    pooled = {}
    with open(os.path.join(args.runs, "index.txt")) as f:
        for line in f:
            prog, screen, load, rnd, directory = line.split()
            fps = int(screen.split("@")[1])
            run, problems = analyse_run(directory, colours, args.blank_ms, fix_ms, args.trials, fps)
            for p in problems:
                print("  %s %s %s round %s: %s" % (prog, screen, load, rnd, p), file=sys.stderr)
            ok = ok and not problems
            if run is None:
                continue
            entry = pooled.setdefault((prog, screen, load), {k: (0 if isinstance(v, int) else []) for k, v in run.items()})
            for k, v in run.items():
                entry[k] += v

    columns = ["program", "screen", "load", "trials", "vblank_copies_pct", "onset_median_ms", "onset_within_pct",
               "exact_frames_pct", "dur_median", "dur_rsd", "dur_within2", "rt_median", "rt_rsd", "rt_within1",
               "rt_within2", "rt_sd", "missed_seen", "missed_logged", "missed_agree_pct", "targets"]
    rows = []
    yardstick_rt = {(screen, load): figures(e["rt"])["median"] for (prog, screen, load), e in pooled.items()
                    if prog == YARDSTICK}
    for (prog, screen, load), e in sorted(pooled.items(), key=lambda kv: (kv[0][1], kv[0][2], kv[0][0])):
        onset_within = 100.0 * sum(abs(o) <= TARGETS["onset_within"] for o in e["offsets"]) / max(1, len(e["offsets"]))
        exact = 100.0 * sum(e["exact"]) / max(1, len(e["exact"]))
        dur, rt = figures(e["dur"]), figures(e["rt"])
        agree = 100.0 * e["missed_agree"] / e["missed_screens"] if e["missed_screens"] else math.nan
        verdict = ""
        if prog == TARGETED:
            checks = [agree == 100.0]
            if load == "idle":
                checks += [onset_within >= TARGETS["onset_share"], exact >= TARGETS["exact_share"],
                           abs(rt["median"] - yardstick_rt.get((screen, load), math.nan))
                           <= TARGETS["rt_median_vs_yardstick"], rt["rsd"] <= TARGETS["rt_rsd"],
                           e["seen_missed"] == 0 and e["log_missed"] == 0]
            # A target missed is a figure to read, not a failure of the measurement.
            verdict = "met" if all(checks) else "MISSED"
        rows.append([prog, screen, load, e["trials"], 100.0 * e["vblank_copies"] / max(1, e["screens"]),
                     statistics.median(e["offsets"]) if e["offsets"] else math.nan, onset_within, exact,
                     dur["median"], dur["rsd"], dur["within2"], rt["median"], rt["rsd"], rt["within1"],
                     rt["within2"], rt["sd"], e["seen_missed"], e["log_missed"] if e["missed_screens"] else "",
                     agree, verdict])
    with open(os.path.join(args.out, "refresh-summary.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(columns)
        for row in rows:
            w.writerow([("%.2f" % v) if isinstance(v, float) else v for row_v in [row] for v in row_v])

    print()
    print("Refresh mode: against a monitor that shows each screen at a vblank (ms; rounds pooled)")
    print("%-15s %-14s %-5s %4s %6s %7s %7s %7s | %7s %5s %5s | %7s %5s %5s %5s %6s | %-9s %s" % (
        "program", "screen", "load", "n", "vbcopy", "onset", "<=1.5", "exact", "dur med", "rSD", "<=2",
        "rt med", "rSD", "<=1", "<=2", "SD", "missed", "targets"))
    for r in rows:
        missed = "%d/%s" % (r[16], r[17] if r[17] != "" else "-")
        print("%-15s %-14s %-5s %4d %5.0f%% %+7.2f %6.0f%% %6.0f%% | %+7.2f %5.2f %4.0f%% | %+7.2f %5.2f %4.0f%% "
              "%4.0f%% %6.2f | %-9s %s" % (r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11],
                                           r[12], r[13], r[14], r[15], missed, r[19] + mark(r[19] != "MISSED")
                                           if r[19] else ""))
    print("  onset: change seen minus the nearest vblank (median; share within 1.5 ms); exact: blank and fixation")
    print("  screens that stood exactly their whole frames; missed: frames the photodiode saw / the timing log")
    print("  counted. Targets (%s, idle): onsets >= 95%% within 1.5 ms, >= 95%% exact, rt median within 0.3"
          " of %s's, rt rSD <= 0.5, nothing missed; busy: log = photodiode" % (TARGETED, YARDSTICK))
    return finish(args, ok)


if __name__ == "__main__":
    sys.exit(main())
