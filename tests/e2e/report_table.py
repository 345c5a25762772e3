#!/usr/bin/env python3
# rtpresenter-report on a table of runs: the numbers against hand-computed ones, the warnings, the
# page's marks, and the exit code for bad input.
"""Runs rtpresenter-report (native, or the .exe under Wine) on a table of result files.

Each case writes a result file (and a timing log and setup.txt when it has them) into a scratch
folder, runs the report on it, and checks the exit code, lines of the text output (compared with
runs of blanks made one), texts of the page, and the number of marks in each plot. With --compare
PROGRAM, every case is also run by a second build (the other system's), whose output and page
must be the same apart from paths.

Usage: report_table.py --report PATH --runner native|wine [--wine-run PATH] [--compare PATH] [CASE...]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
import journal  # noqa: E402
from check_table import windows_path  # noqa: E402

RESULT = "result20240315_0930_05.csv"
TIMING = "timing20240315_0930_05.csv"
PAGE = "report20240315_0930_05.html"
HEADER = "num,{label},ans(L:0 R:1),rt"
TIMING_HEADER = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms"
SETUP_HEAD = ["topImage t.png", "blankImage b.png", "fixImage f.png", "shuffle 1", "blankms 500", "fixms 400"]


def crlf(*lines, end="\r\n"):
    return ("\r\n".join(lines) + end).encode("ascii")


def result(label, *trials, end="\r\n", newline="\r\n"):
    """A result file: trials as (condition, answer, rt)."""
    rows = [HEADER.format(label=label)] + [f"{n},{c},{a},{rt}," for n, (c, a, rt) in enumerate(trials, 1)]
    return (newline.join(rows) + end).encode("ascii")


def setup(*groups, label="dir", repeat=1):
    """setup.txt with groups as (condition, side letter, images)."""
    lines = SETUP_HEAD + [f"label {label}", f"repeat {repeat}"]
    lines += [f"imageGroup g{i} g{i}_%d.png 1 {n} {side} {cond}" for i, (cond, side, n) in enumerate(groups)]
    return crlf(*lines)


def timing(screens, start=0):
    """A timing log: screens as (trial, kind, asked_ms, error_us, request_us), onsets from `start`."""
    rows, onset = [TIMING_HEADER], start
    for trial, kind, asked, error, request in screens:
        shown = "" if kind == "end" else asked * 1000 + (error or 0)
        err = "" if error is None else error
        rows.append(f"{trial},{kind},{asked if trial else ''},{onset},{shown},{err},{request},,,")
        onset += shown or 0
    return crlf(*rows)


def trial_screens(errors, requests=(300, 300, 300)):
    """The screens of trials with (blank error, fixation error) each."""
    screens = [(0, "title", 0, None, 900)]
    for n, (blank, fix) in enumerate(errors, 1):
        screens += [(n, "blank", 500, blank, requests[0]), (n, "fixation", 400, fix, requests[1]),
                    (n, "stimulus", 0, None, requests[2])]
    return screens + [(0, "end", 0, None, 1000)]


REFRESH_COLUMNS = ",vblank,frames_asked,frames_shown,frames_missed,period_ns,source"
LOST_NOTE = "the display stopped giving refresh stamps (X Present failed), so the run went on unlocked"


def frames_for(ms, period_ns):
    """The frames the program makes of a duration: the nearest whole number (a half, give or take
    1/50 frame, rounds up), at least 1."""
    return max(1, int(ms * 1e6 / period_ns + 0.52))


def locked_timing(trials, period_ns, late=(), lost_at=None, note=None):
    """A timing log of a run with syncToRefresh 1, as the program writes it. trials: (blank ms,
    fixation ms, stimulus frames) each; late: {screen index: frames it came after the vblank it was
    due at}; lost_at: the index of the first screen after the run lost its lock (from there on paint
    stamps 0.7 ms after each deadline, source none, no frame columns), which carries `note`;
    note=None writes the log without the note column. Onsets are the vblanks' own times."""
    plan = [("title", 0, None, 30)]  # (screen, trial, asked ms, frames a screen without one stands)
    for n, (blank, fix, stimulus) in enumerate(trials, 1):
        plan += [("blank", n, blank, None), ("fixation", n, fix, None), ("stimulus", n, 0, stimulus)]
    plan.append(("end", 0, None, None))
    late, lost_at = dict(late), len(plan) if lost_at is None else lost_at
    frames = [frames_for(asked, period_ns) if kind in ("blank", "fixation") else own for kind, _, asked, own in plan]
    vblanks, onsets = [1000], []
    for i in range(1, len(plan)):
        vblanks.append(vblanks[-1] + frames[i - 1] + late.get(i, 0))
    for i, (kind, _, asked, _) in enumerate(plan):
        if i < lost_at or i == 0:
            onsets.append(round((vblanks[i] - vblanks[1]) * period_ns / 1000))
        else:
            prev_kind, _, prev_asked, _ = plan[i - 1]
            stood = prev_asked * 1000 + 700 if prev_kind in ("blank", "fixation") else round(frames[i - 1] * period_ns / 1000)
            onsets.append(onsets[-1] + stood)
    rows = [TIMING_HEADER + REFRESH_COLUMNS + ("" if note is None else ",note")]
    for i, (kind, trial, asked, _) in enumerate(plan):
        locked, last = i < lost_at, i + 1 == len(plan)
        shown = "" if last else onsets[i + 1] - onsets[i]
        error = shown - asked * 1000 if kind in ("blank", "fixation") else ""
        # Locked, a screen due at a vblank is handed over right after the previous one's onset.
        due = locked and (kind == "fixation" or kind == "stimulus" or (kind == "blank" and trial == 1))
        request = onsets[i] - onsets[i - 1] - 600 if due else 2500 if locked else 400
        row = f"{trial},{kind},{'' if asked is None else asked},{onsets[i]},{shown},{error},{request},,,"
        if locked:
            asked_frames = frames[i] if kind in ("blank", "fixation") else ""
            shown_frames = vblanks[i + 1] - vblanks[i] if i + 1 < lost_at and not last else ""
            row += f",{vblanks[i]},{asked_frames},{shown_frames},{late.get(i, 0)},{period_ns},present"
        else:
            row += ",,,,,,none"
        if note is not None:
            row += "," + (note if i == lost_at else "")
        rows.append(row)
    return crlf(*rows)


BASIC_TRIALS = [("left", 0, 400), ("right", 1, 500), ("left", 1, 600), ("other", 0, 300), ("right", -1, 2000),
                ("left", 0, 500)]
BASIC_SETUP = setup(("left", "L", 3), ("right", "R", 2), ("other", "X", 1))
# Hand-computed: left 400 600 500 (600 wrong); right 500 (and a miss); other 300 (not scored);
# all answered 300 400 500 500 600: mean 460, median 500, SD sqrt(52000 / 4) = 114.0.
BASIC_ROWS = ["left L 3 2 1 0 2 (67%) 500.0 500.0 100.0 400 600 450.0 450.0",
              "right R 2 0 1 1 1 (50%) 500.0 500.0 0.0 500 500 500.0 500.0",
              "other other 1 1 0 0 - 300.0 300.0 0.0 300 300 - -",
              "all trials 6 3 2 1 3 (60%) 460.0 500.0 114.0 300 600 466.7 500.0",
              "trials 6: 5 answered, 1 no response",
              "! 1 of 6 trials (17%) have no response within the limit."]


def case(name, files, expect=(), absent=(), code=0, marks=None, page=(), page_absent=(), call=RESULT, page_name=PAGE):
    return dict(name=name, files=files, expect=list(expect), absent=list(absent), code=code, marks=marks,
                page=list(page), page_absent=list(page_absent), call=call, page_name=page_name)


SJIS_SETUP = ("# 実験の設定\r\n".encode("cp932") + setup(("x", "L", 1)).replace(b" x\r\n", " ﾃｽ\r\n".encode("cp932"))
              .replace(b"label dir", b"label d"))

def fixture(name):
    """The files of a real run in tests/data/report/NAME, and the name of its result file."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "report", name)
    files = {n: open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))}
    return files, next(n for n in files if n.startswith("result"))


SAMPLE, SAMPLE_RESULT = fixture("sample")
# A run locked to the refresh (Xvfb at 60 Hz) whose program was stopped for 1.5 s during trial 1's
# blank: the fixation, handed over ahead, went up on time, and the stimulus 46 frames late.
LOCKED_LATE, LOCKED_LATE_RESULT = fixture("locked-late")
# A locked run (Xvfb at 60 Hz) whose display reported no screen up from trial 2's stimulus on: the
# program went on unlocked and said why in the log's note.
LOCKED_LOST, LOCKED_LOST_RESULT = fixture("locked-lost")
JOURNAL = "rtpresenter-journal-20240315_0930_05.txt"
JOURNAL_OF_TWO = b"".join(journal.record(line) for line in [
    "H,1,20240315_0930_05,3,1000000,0,0,0,0", "L," + HEADER.format(label="dir"), "R,1,left,0,400,", "R,2,left,1,600,"])

CASES = [
    # A real run of the sample experiment (a simulated participant) with its timing log.
    case("sample-run", SAMPLE, call=SAMPLE_RESULT, page_name="report" + SAMPLE_RESULT[6:-4] + ".html",
         expect=["left L 6 6 0 0 6 (100%) 454.7 420.5 106.3 341 591", "all trials 12 6 6 0 12 (100%) 475.9 453.5 89.6",
                 "blank and fixation 24 10 (42%) 13 (54%)"],
         absent=["Warnings"], marks={"plot-rt-run": 12, "plot-rt-condition": 12, "plot-duration-error": 24,
                                     "plot-request": 36}),
    # Trial 1's fixation stood 49 frames for 3 (816.240 ms against 3 x 16.668 ms: +766.24); every
    # other screen stood exactly its frames, within a millisecond of them.
    case("locked-run-late", LOCKED_LATE, call=LOCKED_LATE_RESULT, page_name="report" + LOCKED_LATE_RESULT[6:-4] + ".html",
         expect=["a frame of 16.668 ms (59.99 Hz)", "blank 5 5 (100%) 5 (100%) 5 (100%)",
                 "fixation 5 4 (80%) 4 (80%) 4 (80%) +152.91 -0.62 -0.70 +766.24",
                 "blank and fixation 10 9 (90%) 9 (90%) 9 (90%)", "missed frames: 46 on 1 screens",
                 "condB R 3 2 1 0 1 (33%)"],
         absent=["Warnings"], marks={"plot-rt-run": 5, "plot-duration-error": 10, "plot-missed": 1, "plot-request": None}),
    # Locked until trial 2's stimulus: trial 2's fixation, which that stimulus ended a second late,
    # and the 6 screens after are judged against the asked ms; the 3 before stood exactly their frames.
    case("locked-run-lost", LOCKED_LOST, call=LOCKED_LOST_RESULT, page_name="report" + LOCKED_LOST_RESULT[6:-4] + ".html",
         expect=["! The run lost its lock to the refresh at trial 2 (its stimulus screen): the display reported no "
                 "screen up within 1000.1 ms of its vblank.",
                 "fixation 5 1 (100%) 3 (60%) 4 (80%) +200.64 +0.10 -0.02 +1002.00",
                 "(exact frames: of the 3 screens that stood between two vblanks; the other 7 are judged against the "
                 "asked ms;", "left out for the 6 locked"],
         marks={"plot-rt-run": 5, "plot-duration-error": 10, "plot-request": 10}, page=["lock lost</text>"]),
    case("basic", {RESULT: result("dir", *BASIC_TRIALS), "setup.txt": BASIC_SETUP},
         expect=BASIC_ROWS + ["label dir", "setup setup.txt beside it, 3 groups", "timing log none"],
         absent=["no longer matches", "cut short"],
         marks={"plot-rt-run": 6, "plot-rt-condition": 5}, page=["<td>2 (67%)</td>", "60%"]),
    case("lf-line-ends", {RESULT: result("dir", *BASIC_TRIALS, newline="\n", end="\n"), "setup.txt": BASIC_SETUP},
         expect=BASIC_ROWS, absent=["cut short"], marks={"plot-rt-run": 6, "plot-rt-condition": 5}),
    case("comma-in-condition",
         {RESULT: result("x,y", ("a,b", 0, 300), ("c", 1, 400), ("a,b", 1, 500)),
          "setup.txt": setup(("a,b", "L", 2), ("c", "R", 1), label="x,y")},
         expect=["a,b L 2 1 1 0 1 (50%) 400.0 400.0 141.4 300 500 300.0 300.0",
                 "c R 1 0 1 0 1 (100%) 400.0 400.0 0.0 400 400 400.0 400.0",
                 "! 2 trials have a condition text that holds a comma", "holds a comma: a plain CSV reader sees"],
         absent=["no longer matches"], marks={"plot-rt-run": 3}),
    case("cut-short-incomplete", {RESULT: result("dir", ("left", 0, 400), ("left", 0, 600)) + b"3,left,0,4",
                                  "setup.txt": setup(("left", "L", 3))},
         expect=["left L 2 2 0 0 2 (100%) 500.0 500.0 141.4 400 600",
                 "! The file is cut short: its last line has no line end", "its incomplete last line is left out"],
         absent=["no longer matches"], marks={"plot-rt-run": 2}),
    case("cut-short-complete", {RESULT: result("dir", ("left", 0, 400), ("left", 0, 600), end="")},
         expect=["left ? 2 2 0 0 - 500.0 500.0", "! The file is cut short"], absent=["left out"]),
    case("no-responses", {RESULT: result("dir", ("a", -1, 1000), ("b", -1, 1001), ("a", -1, 1000)),
                          "setup.txt": setup(("a", "L", 2), ("b", "R", 1))},
         expect=["a L 2 0 0 2 0 (0%) - - - - - - -", "all trials 3 0 0 3 0 (0%) - - -",
                 "! 3 of 3 trials (100%) have no response"],
         marks={"plot-rt-run": 3, "plot-rt-condition": 0}),
    case("one-condition-no-setup", {RESULT: result("", ("same", 0, 410), ("same", 1, 420), ("same", 0, 430))},
         expect=["condition side trials", "same ? 3 2 1 0 - 420.0 420.0 10.0 410 430 - -",
                 "No setup.txt beside the result file", "label (none)"],
         absent=["Warnings"], marks={"plot-rt-run": 3, "plot-rt-condition": 3}),
    case("side-letters", {RESULT: result("d", ("l", 0, 300), ("l", 1, 310), ("r", 1, 320), ("r", 0, 330), ("o", 1, 340),
                                         ("w", 0, 350)),
                          "setup.txt": setup(("l", "Left", 2), ("r", "R", 2), ("o", "x", 1), ("w", "r", 1), label="d")},
         expect=["l L 2 1 1 0 1 (50%)", "r R 2 1 1 0 1 (50%)", "o other 1 0 1 0 -", "w other 1 1 0 0 -",
                 "all trials 6 3 3 0 2 (50%)"]),
    case("setup-no-longer-matches", {RESULT: result("dir", ("left", 0, 300), ("gone", 1, 400)),
                                     "setup.txt": setup(("left", "L", 1), ("right", "R", 1), label="other")},
         expect=["! The setup.txt beside the result file no longer matches it", 'no group has the condition "gone"',
                 'its label is "other", the file\'s "dir"', "gone ? 1 0 1 0 -"]),
    # Counts whose product is beyond 64 bits: the program refuses them and runs no trial, so this
    # setup.txt cannot be the run's.
    case("setup-counts-beyond-any-run",
         {RESULT: result("dir", ("a", 0, 300)),
          "setup.txt": crlf(*SETUP_HEAD, "label dir", "repeat 2147483647",
                            "imageGroup a a%d.png -2147483648 2147483646 L a",
                            "imageGroup b b%d.png -2147483648 2147483646 R b")},
         expect=["! The setup.txt beside the result file no longer matches it: its counts make no trial table"],
         absent=["trials, the file has"]),
    case("timing-log", {RESULT: result("dir", ("left", 0, 400), ("left", 0, 500)), "setup.txt": setup(("left", "L", 2)),
                        TIMING: timing(trial_screens([(500, 2500), (-1500, 0)], requests=(200, 400, 1200)))},
         # blank +0.5 -1.5; fixation +2.5 0.0; requests 0.9 (title) 0.2 0.4 1.2 0.2 0.4 1.2 1.0 (end).
         expect=["blank 2 1 (50%) 2 (100%) -0.50 -0.50 -1.50 +0.50", "fixation 2 1 (50%) 1 (50%) +1.25 +1.25 0.00 +2.50",
                 "blank and fixation 4 2 (50%) 3 (75%) +0.38 +0.25 -1.50 +2.50",
                 "request to onset: median 0.65 ms, 95% within 1.20 ms, max 1.20 ms (8 screens)",
                 f"timing log {TIMING}"],
         absent=["missed frames", "left out"],
         marks={"plot-rt-run": 2, "plot-duration-error": 4, "plot-request": 6}, page=["within ±1 ms"]),
    # Onsets of a run of many hours have more digits than a 32-bit number holds.
    case("timing-log-long-run", {RESULT: result("dir", ("left", 0, 400)),
                                 TIMING: timing(trial_screens([(500, -2500)]), start=40_000_000_000)},
         expect=["blank and fixation 2 1 (50%) 1 (50%) -1.00 -1.00 -2.50 +0.50"], absent=["left out"]),
    # syncToRefresh 1 at 60 Hz: 125 ms rightly became 8 frames (133.3 ms), 250 ms 15 frames. Trial 2's
    # fixation came a frame late, so its blank stood 9 frames: the one screen not exact.
    case("locked-log", {RESULT: result("dir", ("left", 0, 400), ("left", 0, 500)), "setup.txt": setup(("left", "L", 2)),
                        TIMING: locked_timing([(125, 250, 30), (125, 250, 28)], 16_666_667, late={5: 1})},
         # Against the frames: blank 0.00 and +16.67, fixation 0.00 twice. Against the asked ms:
         # blank +8.33 and +25.00, fixation 0.00 twice.
         expect=["locked to the refresh, a frame of 16.667 ms (60.00 Hz)",
                 "blank 2 1 (50%) 1 (50%) 1 (50%) +8.33 +8.33 0.00 +16.67 +16.67 +8.33 +25.00",
                 "fixation 2 2 (100%) 2 (100%) 2 (100%) 0.00 0.00 0.00 0.00 0.00 0.00 0.00",
                 "blank and fixation 4 3 (75%) 3 (75%) 3 (75%) +4.17 0.00 0.00 +16.67 +8.33 0.00 +25.00",
                 "(exact frames: of the 4 screens that stood between two vblanks; shown - asked ms: against the asked ms",
                 "request to onset: left out (a screen locked to the refresh is handed over right after",
                 "missed frames: 1 on 1 screens"],
         absent=["Warnings", "lost its lock", "no refresh timing"],
         marks={"plot-duration-error": 4, "plot-missed": 1, "plot-request": None},
         page=["<b>75%</b><span>blank and fixation screens within ±1 ms of their frames",
               "<b>75%</b><span>locked ones that stood exactly their frames", "<b>16.667 ms</b>",
               "Request → onset is left out for the screens locked", "shown − frames asked (ms)"],
         page_absent=["median request → onset"]),
    # 2000 ms at 59.94 Hz rightly stands 120 frames, 2002.0 ms: against the asked ms every blank is
    # +2.0 ms, outside ±2 ms; against its frames each is exact.
    case("locked-frame-exact", {RESULT: result("dir", ("left", 0, 400), ("left", 1, 450)),
                                TIMING: locked_timing([(2000, 500, 24), (2000, 500, 27)], 16_683_350, note="")},
         expect=["a frame of 16.683 ms (59.94 Hz)", "blank 2 2 (100%) 2 (100%) 2 (100%) 0.00 0.00 0.00 0.00 +2.00 +2.00 +2.00",
                 "blank and fixation 4 4 (100%) 4 (100%) 4 (100%)", "missed frames: 0 on 0 screens"],
         absent=["Warnings"], marks={"plot-duration-error": 4, "plot-missed": 0},
         page=["<b>100%</b><span>blank and fixation screens within ±1 ms of their frames",
               "<b>100%</b><span>locked ones that stood exactly their frames"]),
    # Locked until trial 2's stimulus, then unlocked (the note says why): trial 2's fixation, which
    # its stimulus ended unlocked, and all after are judged against the asked ms (+0.70 each).
    case("locked-then-lost", {RESULT: result("dir", ("left", 0, 400), ("left", 0, 500), ("left", 1, 600)),
                              TIMING: locked_timing([(125, 250, 30), (125, 250, 28), (125, 250, 20)], 16_666_667,
                                                    lost_at=6, note=LOST_NOTE)},
         expect=["! The run lost its lock to the refresh at trial 2 (its stimulus screen): " + LOST_NOTE + ". From "
                 "there on its screens were stamped as without syncToRefresh",
                 "blank 3 2 (100%) 3 (100%) 3 (100%)", "fixation 3 1 (100%) 3 (100%) 3 (100%) +0.47 +0.70 0.00 +0.70",
                 "(exact frames: of the 3 screens that stood between two vblanks; the other 3 are judged against the "
                 "asked ms;",
                 "request to onset of the screens not locked: median 0.40 ms, 95% within 0.40 ms, max 0.40 ms "
                 "(5 screens); left out for the 6 locked"],
         marks={"plot-duration-error": 6, "plot-request": 4, "plot-missed": 0},
         page=["lock lost</text>", "median request → onset (screens not locked)",
               "The run lost its lock to the refresh at trial 2"]),
    # The system gave no refresh timing (the reason on the first line): the run went on as without
    # the key, and reads so.
    case("locked-never", {RESULT: result("dir", ("left", 0, 400)),
                          TIMING: locked_timing([(500, 400, 30)], 16_666_667, lost_at=0, note="no X Present")},
         expect=["blank and fixation 2 2 (100%) 2 (100%) +0.70 +0.70 +0.70 +0.70",
                 "the system gave no refresh timing, so no screen was locked", "The log's reason: no X Present.",
                 "request to onset: median 0.40 ms"],
         absent=["Warnings", "exact frames", "locked to the refresh, a frame"], marks={"plot-request": 3}),
    case("timing-log-of-another-run", {RESULT: result("dir", ("left", 0, 400)),
                                       TIMING: timing(trial_screens([(0, 0), (0, 0)]))},
         expect=[f"! The timing log {TIMING} beside the result file is left out: it has 2 stimulus screens for the "
                 "result file's 1 trials."], absent=["Screen durations"], marks={"plot-rt-run": 1}),
    case("timing-log-other-answers", {RESULT: result("dir", ("left", 0, 400)),
                                      TIMING: timing(trial_screens([(0, 0)])).replace(b"1,stimulus,0,900000,0,,300,,,",
                                                                                      b"1,stimulus,0,900000,0,,300,,1,400")},
         expect=["its trial 1 has another answer or reaction time than the result file's"], absent=["Screen durations"]),
    # The journal of a run killed after two of its three trials: a page of those two, marked.
    case("journal", {JOURNAL: JOURNAL_OF_TWO, "setup.txt": setup(("left", "L", 3))}, call=JOURNAL,
         page_name="report20240315_0930_05_incomplete.html",
         expect=["INCOMPLETE RUN read from the journal " + JOURNAL, "! INCOMPLETE RUN: this run did not end",
                 "2 of 3 trials ended", "left L 2 1 1 0 1 (50%) 500.0 500.0 141.4 400 600"],
         absent=["no longer matches", "cut short"], page=["INCOMPLETE RUN"], marks={"plot-rt-run": 2}),
    case("header-only", {RESULT: crlf(HEADER.format(label="dir"))},
         expect=["trials 0: 0 answered, 0 no response", "The run has no trials"], page=["The run has no trials"],
         page_absent=["plot-rt-run"]),
    case("shift-jis-texts", {RESULT: HEADER.format(label="").encode() + b"\r\n" + "1,条件,0,300,\r\n".encode("cp932")},
         expect=["条件 ? 1 1 0 0 -", "Texts are read as Shift-JIS"], page=["条件"]),
    case("shift-jis-by-setup", {RESULT: result("d") + "1,ﾃｽ,0,300,\r\n".encode("cp932"), "setup.txt": SJIS_SETUP},
         expect=["ﾃｽ L 1 1 0 0 1 (100%)"], absent=["ý"], page=["ﾃｽ"]),
    # The same bytes are also UTF-8 ("ý"): without a setup in Shift-JIS they read as UTF-8.
    case("utf-8-without-setup", {RESULT: result("d") + "1,ﾃｽ,0,300,\r\n".encode("cp932")}, expect=["ý ? 1"]),
    case("page-name-taken", {RESULT: result("dir", ("a", 0, 300)), PAGE: b"an older page"},
         page_name="report20240315_0930_05_2.html", marks={"plot-rt-run": 1}),
    case("renamed-result-file", {"p07.csv": result("dir", ("a", 0, 300))}, call="p07.csv", page_name="report_p07.html",
         expect=["result file p07.csv"], absent=["date and time"]),
    case("empty-file", {RESULT: b""}, expect=["the file is empty"], code=1),
    case("not-a-result-file", {RESULT: b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"}, expect=["not a result file"], code=1),
    case("timing-log-given", {RESULT: timing(trial_screens([(0, 0)]))}, expect=["this is a timing log"], code=1),
    case("garbage-line", {RESULT: result("d", ("a", 0, 1)) + b"x,y\r\n" + b"2,a,0,1,\r\n"},
         expect=["line 3 is not a trial line"], code=1),
    case("trial-out-of-order", {RESULT: result("d", ("a", 0, 1)) + b"3,a,0,1,\r\n"},
         expect=["line 3 holds trial 3 where trial 2 belongs"], code=1),
    case("answer-out-of-range", {RESULT: result("d", ("a", 2, 1))}, expect=["line 2 is not a trial line"], code=1),
    case("missing-file", {}, expect=["there is no file"], code=1),
    case("folder", {}, call=".", expect=["is a folder"], code=1),
    case("no-argument", {}, call=None, expect=["no result file given", "usage:"], code=1),
]


def run_report(program, runner, wine_run, folder, call, wine_env):
    target = [] if call is None else [os.path.join(folder, call)]
    if runner == "wine":
        argv = [wine_run, program] + [windows_path(t) for t in target]
        env = dict(wine_env)  # the display and the Wine server of this driver's own session
    else:
        argv = [program] + target
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # the Linux tool needs no display
    # Output to a file, not a pipe: Wine helpers that outlive the program would hold a pipe open.
    # Standard error holds only Wine's own notes (the prefix's first start); the report writes to stdout.
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=300).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace").replace("\r\n", "\n")


def squeezed(text):
    return re.sub(r"[ \t]+", " ", text)


def plot_marks(page, plot):
    """The marks in the plot's <g class="marks ..."> groups: circles, paths and bars."""
    match = re.search(r'<svg id="' + plot + r'".*?</svg>', page, re.S)
    if match is None:
        return None
    groups = re.findall(r'<g class="marks[^"]*"[^>]*>(.*?)</g>', match.group(0), re.S)
    # A path of class "dots" holds one point ("M x y") per mark; other marks are one element each.
    dots = sum(d.count("M") for g in groups for d in re.findall(r'<path class="dots"[^>]* d="([^"]*)"', g))
    return dots + sum(len(re.findall(r"<(?:circle|path|rect)\b(?! class=\"dots\")", g)) for g in groups)


def without_paths(text, folder):
    """The output with the case's folder left out, in either system's spelling."""
    text = text.replace(windows_path(folder), "<folder>").replace(folder, "<folder>")
    return re.sub(r"<folder>\S*", lambda m: m.group(0).replace("\\", "/"), text)


def run_case(args, entry, scratch, wine_env):
    """Runs one case; returns the problems found, the output, and (output, page) for comparing."""
    folder = os.path.join(scratch, entry["name"])
    os.mkdir(folder)
    for name, data in entry["files"].items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    code, out = run_report(args.report, args.runner, args.wine_run, folder, entry["call"], wine_env)
    problems = []
    if code != entry["code"]:
        problems.append(f"exit code {code}, expected {entry['code']}")
    flat = squeezed(out)
    for text in entry["expect"]:
        if squeezed(text) not in flat:
            problems.append(f"missing: {text}")
    for text in entry["absent"]:
        if text in out:
            problems.append(f"unexpected: {text}")
    page_name = entry["page_name"]
    page_path = os.path.join(folder, page_name)
    page = open(page_path, encoding="utf-8").read() if os.path.exists(page_path) else None
    if entry["code"] == 0:
        if page is None:
            problems.append(f"no page {page_name}")
        elif not out.rstrip().endswith(page_name):
            problems.append("the output does not end with the page's path")
    elif any(n.startswith("report") for n in os.listdir(folder)):
        problems.append("a page was written for bad input")
    for text in entry["page"]:
        if page is None or text not in page:
            problems.append(f"page lacks: {text}")
    for text in entry["page_absent"]:
        if page is not None and text in page:
            problems.append(f"page has: {text}")
    for plot, count in (entry["marks"] or {}).items():
        found = plot_marks(page or "", plot)
        if found != count:
            problems.append(f"{plot}: {found} marks, expected {count}")
    if page is not None and re.search(r"<script|https?://(?!www\.w3\.org/2000/svg)|@import|url\(", page):
        problems.append("the page is not self-contained (a script, a link or an external resource)")
    return problems, out, (without_paths(out, folder), page, folder)


def compare(args, entry, scratch, wine_env, mine):
    """The same case under the other build: the same output and page apart from paths."""
    folder = mine[2] + "-other"
    os.mkdir(folder)
    for name, data in entry["files"].items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    runner = "native" if args.runner == "wine" else "wine"
    code, out = run_report(args.compare, runner, args.wine_run, folder, entry["call"], wine_env)
    problems = []
    if without_paths(out, folder) != mine[0]:
        problems.append("the other build's output differs:\n" + without_paths(out, folder))
    page_path = os.path.join(folder, entry["page_name"])
    page = open(page_path, encoding="utf-8").read() if os.path.exists(page_path) else None
    if page != mine[1]:
        problems.append("the other build's page differs")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--runner", choices=("native", "wine"), default="native")
    parser.add_argument("--wine-run")
    parser.add_argument("--compare", help="the other system's build, run on the same cases")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    args.report = os.path.abspath(args.report)
    if args.compare:
        if not os.path.exists(args.compare):
            print(f"report_table: no other build at {args.compare}; skipping")
            return e2e.SKIPPED
        args.compare = os.path.abspath(args.compare)
    if (args.runner == "wine" or args.compare) and not args.wine_run:
        parser.error("Wine needs --wine-run")
    if args.wine_run:
        args.wine_run = os.path.abspath(args.wine_run)
    selected = [c for c in CASES if not args.cases or c["name"] in args.cases]
    scratch = tempfile.mkdtemp(prefix="rtp-report-table-")
    failed = []
    procs = e2e.Processes()
    try:
        # As for the check: a display and a Wine server of its own, so that its desktop process is
        # ours and nothing an earlier test left on the prefix is used.
        wine_env = None
        if args.runner == "wine" or args.compare:
            screen = e2e.Screen(procs, scratch)
            e2e.wine_session(procs, screen)
            wine_env = screen.env
        for entry in selected:
            problems, out, mine = run_case(args, entry, scratch, wine_env)
            if args.compare and not problems:
                problems = compare(args, entry, scratch, wine_env, mine)
            print(f"{'FAIL' if problems else 'ok':4} {entry['name']}", flush=True)
            if problems:
                failed.append(entry["name"])
                for problem in problems:
                    print(f"     {problem}")
            if problems or args.verbose:
                print(re.sub(r"(?m)^", "     | ", out))
    finally:
        procs.stop_all()
    if failed:
        print(f"FAILED: {', '.join(failed)}; scratch directory kept: {scratch}")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"all {len(selected)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
