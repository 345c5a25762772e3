#!/usr/bin/env python3
"""The scale mode's figures: for each program and set size, peak resident memory, the first progress
frame and the title after the process's start, the start-up against a one-thread decode loop over
the same files, whether the run ended with a complete result file, and the onsets' timing against
the photodiode (the same figures as the timing rounds, from analyze.py).

Streamed against preloaded: the Linux and Windows programs stream every set beyond their budget;
the programs before (--before, --windows-before) load every set whole, and the program itself
loads the smallest set. Each streamed set is compared with the same set preloaded, or else with the
preloaded set of the same durations.
"""
import argparse
import csv
import glob
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analyze  # noqa: E402

TARGETS = {
    "peak_mb": 1024.0,          # 1,200 and 10,000 full-HD images, both programs
    "startup_ratio": 0.6,       # to the title / the one-thread decode loop, 1,200 images
    "first_frame_ms": 1000.0,   # the progress on the screen after the process's start
    "median_diff": 0.2,         # streamed against preloaded: medians of duration and rt errors
    "rsd_diff": 0.2,            # and their robust SDs
}
# Programs that load every image, whatever the set.
PRELOADING = ("before", "windows-before")


def platform_of(prog):
    return "windows" if prog.startswith("windows") else "linux"


def read_first(path):
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "first":
                return int(parts[1])
    return None


def late_in_log(directory):
    """Fixations the program's own timing log has more than 5 ms long: a stimulus not ready holds the
    fixation there too, while the display's own lateness behind the stamp (the photodiode's count
    beside it) does not show in the log."""
    logs = sorted(glob.glob(os.path.join(directory, "timing*.csv")))
    if not logs:
        return "-"
    with open(logs[0], newline="", encoding="utf-8", errors="replace") as f:
        return sum(1 for r in csv.DictReader(f)
                   if r.get("screen") == "fixation" and (r.get("error_us") or "").lstrip("-").isdigit()
                   and int(r["error_us"]) > 5000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--colours", required=True)
    parser.add_argument("--machine", default="")
    args = parser.parse_args()
    colours = [tuple(item.split("=")) for item in args.colours.split(",")]
    title = dict(colours)["title"].lower()

    decode = {}
    with open(os.path.join(args.runs, "scale-decode.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) >= 5 and p[3] == "decode_ms":
                decode[(p[1], int(p[2]))] = float(p[4])
    rows = []
    with open(os.path.join(args.runs, "scale-index.txt")) as f:
        for line in f:
            prog, count, blank, fix, directory = line.split()
            count, blank = int(count), int(blank)
            fix_ms = [int(v) for v in fix.split(":")]
            events = os.path.join(directory, "events.txt")
            row = {"program": prog, "images": count, "blank": blank, "fix": fix, "problems": []}
            if not os.path.exists(events):
                row["problems"].append("no event log")
                rows.append(row)
                continue
            start, pixels, _, exit_info, _ = analyze.read_events(events)
            title_at = next((onset for onset, colour, _ in pixels if colour == title), None)
            first_at = read_first(events)
            row["title_ms"] = (title_at - start) / 1e6 if title_at is not None else math.nan
            row["first_ms"] = (first_at - start) / 1e6 if first_at is not None else math.nan
            try:
                with open(os.path.join(directory, "maxrss.txt")) as m:
                    row["peak_mb"] = int(m.read().split()[-1]) / 1024
            except (OSError, ValueError, IndexError):
                row["peak_mb"] = math.nan
            loop = decode.get((platform_of(prog), count))
            row["loop_ms"] = loop if loop is not None else math.nan
            row["ratio"] = row["title_ms"] / loop if loop else math.nan
            summary, _, problems, _ = analyze.analyse_run(directory, colours, blank, fix_ms, count)
            row["problems"] += problems
            results = analyze.read_results(directory) or []
            row["complete"] = len(results) == count and not problems
            if summary:
                durations = analyze.figures(summary["dur_errors"])
                rts = analyze.figures(summary["rt_errors"])
                row.update({"dur_median": durations["median"], "dur_rsd": durations["rsd"],
                            "dur_within2": durations["within2"], "rt_median": rts["median"], "rt_rsd": rts["rsd"],
                            # A fixation that stood more than 5 ms longer than asked: its stimulus came late.
                            "late": sum(1 for e in summary["dur_errors"][len(summary["dur_errors"]) // 2:] if e > 5),
                            # Trials whose blank or fixation the photodiode never saw (their durations left out).
                            "unseen": summary["unseen"]})
            row["late_log"] = late_in_log(directory)
            rows.append(row)

    os.makedirs(args.out, exist_ok=True)
    keys = ["program", "images", "blank", "fix", "peak_mb", "first_ms", "title_ms", "loop_ms", "ratio", "complete",
            "dur_median", "dur_rsd", "dur_within2", "rt_median", "rt_rsd", "late", "late_log",
            "unseen"]
    with open(os.path.join(args.out, "scale.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(keys)
        for row in rows:
            w.writerow([("%.3f" % row[k]) if isinstance(row.get(k), float) else row.get(k, "") for k in keys])

    def num(value, fmt):
        return fmt % value if isinstance(value, (int, float)) and not math.isnan(value) else "-"

    lines = ["Scale: %s" % args.machine, "",
             "| program | images | peak MB | first frame ms | title ms | decode loop ms | title/loop | complete "
             "| dur median | dur rSD | rt median | rt rSD | late fixations | late in the log | screens not seen |",
             "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for row in rows:
        lines.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["program"], row["images"], num(row.get("peak_mb"), "%.0f"), num(row.get("first_ms"), "%.0f"),
            num(row.get("title_ms"), "%.0f"), num(row.get("loop_ms"), "%.0f"), num(row.get("ratio"), "%.2f"),
            "yes" if row.get("complete") else "NO", num(row.get("dur_median"), "%+.2f"), num(row.get("dur_rsd"), "%.2f"),
            num(row.get("rt_median"), "%+.2f"), num(row.get("rt_rsd"), "%.2f"), row.get("late", "-"),
            row.get("late_log", "-"), row.get("unseen", "-")))

    misses = []

    def check(what, good, value):
        lines.append("- %s: %s%s" % (what, value, "" if good else " ✗"))
        if not good:
            misses.append(what)

    lines += ["", "Targets:"]
    t = TARGETS
    for row in rows:
        prog, count = row["program"], row["images"]
        if prog in PRELOADING:
            continue
        if count >= 1200:
            check("%s %d images peak memory <= %.0f MB" % (prog, count, t["peak_mb"]), row.get("peak_mb", math.inf) <= t["peak_mb"],
                  num(row.get("peak_mb"), "%.0f MB"))
        check("%s %d images ran to a complete result file" % (prog, count), bool(row.get("complete")),
              "; ".join(row["problems"][:3]) or "yes")
        check("%s %d images progress on the screen within %.0f ms" % (prog, count, t["first_frame_ms"]),
              row.get("first_ms", math.inf) <= t["first_frame_ms"], num(row.get("first_ms"), "%.0f ms"))
        if count == 1200 and prog in ("linux", "windows"):
            check("%s 1200 images title <= %.1f x the decode loop" % (prog, t["startup_ratio"]),
                  row.get("ratio", math.inf) <= t["startup_ratio"], num(row.get("ratio"), "%.2f"))
    # Streamed against preloaded, same durations: the same set where it was measured both ways.
    for row in rows:
        if row["program"] in PRELOADING or "dur_median" not in row:
            continue
        platform = platform_of(row["program"])
        before = "windows-before" if platform == "windows" else "before"
        same = [r for r in rows if r["program"] == before and r["images"] == row["images"] and "dur_median" in r]
        if not same:
            continue
        ref = same[0]
        for name in ("dur", "rt"):
            d_med = row[name + "_median"] - ref[name + "_median"]
            d_rsd = row[name + "_rsd"] - ref[name + "_rsd"]
            check("%s %d images %s median against the preloading program" % (row["program"], row["images"], name),
                  abs(d_med) <= t["median_diff"], "%+.2f ms" % d_med)
            check("%s %d images %s rSD against the preloading program" % (row["program"], row["images"], name),
                  d_rsd <= t["rsd_diff"], "%+.2f ms" % d_rsd)
        check("%s %d images late fixations (preloaded: %s)" % (row["program"], row["images"], ref.get("late")),
              row.get("late", 0) <= ref.get("late", 0), str(row.get("late")))
    lines.append("")
    lines.append("missed: " + (", ".join(misses) if misses else "none"))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(args.out, "scale.md"), "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
