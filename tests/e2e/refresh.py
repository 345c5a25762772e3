#!/usr/bin/env python3
# Runs with syncToRefresh 1: screens on the vblank grid of Xvfb's Present, durations in whole frames,
# a late screen counted as missed, and a server without refresh timing said so.
"""End-to-end runs of rtpresenter with syncToRefresh 1 (through e2e_driver's machinery).

locked-60, locked-100: Xvfb with a vblank 60 or 100 times a second. Every screen's onset lies on
    the vblank grid, blank and fixation screens stand exactly their whole frames (125 ms becomes
    8 frames at 60 Hz and 13 at 100 Hz), nothing is missed, the timing log has the refresh columns
    at the end of each line and the result file is as without the key.
late: the program is stopped for 1.5 s from 0.3 s into a 1 s blank; the fixation, handed over ahead of
    time, still goes up at its vblank, the stimulus comes late, and the log counts exactly the frames
    it missed.
escape: Escape while the worker waits for a vblank ends the program at once, with no files.
ahead-limit: every vblank stamped 0.8 ms after the server stamped it (as a real display stamps the
    end of its vertical blank, ahead of the clock when the event comes), limitms 300, and a
    participant answering 150-450 ms after each onset: every result line holds a true reaction time
    (an answer within the limit, or -1 after the whole limit), never a wrapped one.
display-fails: the display stops reporting screens up after the sixth (trial 2's fixation): the run
    goes on unlocked from trial 2's stimulus, every answer is saved, the log says from which line and
    why, and one message box at the end says the lock was lost.
no-refresh: a server that gives the program no refresh timing (without MIT-SHM; Debian 12's Xvfb
    cannot be started without Present itself): one message box before the title, then the run as
    without the key; the log says the source is none.

Usage: refresh.py --program PATH --runner native|wine [--wine-run PATH] CASE
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
from e2e_driver import expect, log  # noqa: E402

REFRESH_COLUMNS = ",vblank,frames_asked,frames_shown,frames_missed,period_ns,source,note"


def frames_for(ms, fps):
    """The frames a duration becomes: the nearest whole number (a half rounds up), at least 1."""
    return max(1, (ms * fps * 2 + 1000) // 2000)


def run(args, procs, screen, workdir, extra, repeat=1, faults=None):
    """Starts a run of the five trials of the two groups (`repeat` times), on a display that
    misbehaves as `faults` say; returns the program and the trial order."""
    e2e.write_screen_images(workdir)
    lines = e2e.screen_setup_lines() + e2e.write_two_groups(workdir) + [
        "timingLog 1", "syncToRefresh 1", "label side", f"repeat {repeat}", "shuffle 0", *extra, "limitms 0"]
    e2e.write_setup(workdir, lines)
    order = e2e.expected_order(repeat)
    env = None
    if faults:
        if not args.faults:
            raise e2e.Failure("this case needs --faults (the Present fault library)")
        env = dict(faults, LD_PRELOAD=args.faults)
    program = e2e.Program(procs, screen, args, workdir, extra_env=env)
    return program, order


def check_whole_screen(screen, rgb, what):
    """The image area's corners show the stimulus and the background around it is the background:
    a present that copied less than what changed would leave the last screen's pixels there."""
    left, top = (e2e.SCREEN_W - e2e.IMAGE_W) // 2, (e2e.SCREEN_H - e2e.IMAGE_H) // 2
    right, bottom = left + e2e.IMAGE_W - 1, top + e2e.IMAGE_H - 1
    corners = ((left, top), (right, top), (left, bottom), (right, bottom))
    around = ((left - 1, top), (right + 1, bottom), (left, top - 1), (right, bottom + 1), (0, 0))
    # The framebuffer is read while the server may still be copying the screen into it, row by row
    # (the centre first seen at once, the last rows a moment later when the server is preempted): a
    # screen that stays wrong is what counts.
    deadline = time.monotonic() + 0.5
    while time.monotonic() < deadline and not (all(e2e.near(screen.pixel(x, y), rgb) for x, y in corners) and
                                               all(e2e.near(screen.pixel(x, y), e2e.BACKGROUND) for x, y in around)):
        time.sleep(0.005)
    for x, y in corners:
        expect(e2e.near(screen.pixel(x, y), rgb), f"{what}: image corner ({x}, {y}) is {screen.pixel(x, y)}")
    for x, y in around:
        expect(e2e.near(screen.pixel(x, y), e2e.BACKGROUND), f"{what}: background ({x}, {y}) is {screen.pixel(x, y)}")


def answer_all(screen, program, workdir, order, during_first_blank=None):
    """Answers every trial in turn; returns the result file's trials and the timing log's lines."""
    keys = ["d", "j", "f", "k", "j"]
    if during_first_blank:
        e2e.wait_for_colour(screen, program, "first blank", e2e.BLANK)
        during_first_blank(program)
    for i, (condition, rgb) in enumerate(order):
        e2e.wait_for(f"the stimulus of trial {i + 1}", lambda: e2e.near(screen.centre(), rgb), e2e.STEP_TIMEOUT,
                     program, interval=0.002)
        check_whole_screen(screen, rgb, f"trial {i + 1}")
        e2e.answer(screen, program, keys[i], rgb)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows, timing = e2e.read_result(workdir, timing_log=True)
    trials = e2e.trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))
    for i, (n, condition, answer, rt) in enumerate(trials):
        expect(n == i + 1 and condition == order[i][0], f"result line {i + 2}: {rows[i + 1]!r}")
        expect(answer == (0 if keys[i] in e2e.LEFT_KEYS else 1), f"result line {i + 2}: answer {answer}")
    return trials, timing


def parse_log(timing, trials):
    """The log's lines as dicts; checks the header, the field count and the base columns' keys."""
    expect(timing[0] == e2e.TIMING_HEADER + REFRESH_COLUMNS, f"timing log header {timing[0]!r}")
    names = e2e.TIMING_HEADER.split(",") + REFRESH_COLUMNS[1:].split(",")
    rows = []
    for s, line in enumerate(timing[1:]):
        fields = line.split(",")
        expect(len(fields) == len(names), f"timing line {s + 2} has {len(fields)} fields: {line!r}")
        rows.append(dict(zip(names, fields)))
    expect(len(rows) == 2 + 3 * len(trials), f"{len(rows)} timing lines for {len(trials)} trials")
    for t, (_, _, answer, rt) in enumerate(trials):
        row = rows[3 + 3 * t]
        expect(row["screen"] == "stimulus" and row["answer"] == str(answer) and row["rt_ms"] == str(rt),
               f"timing line {5 + 3 * t}: {row}")
        # Reaction times run from the stamped vblank, in whole milliseconds of the same clock.
        expect(answer == -1 or abs(int(row["key_us"]) / 1000 - rt) < 1,
               f"timing line {5 + 3 * t}: key_us {row['key_us']}, rt {rt}")
    return rows


def check_locked(rows, fps, asked_late=None):
    """Onsets on the grid, frames as asked (plus what the next screen missed), the run's period and source."""
    period_us = 1000000 // fps  # Xvfb's vblank period: whole microseconds
    for s, row in enumerate(rows):
        line = s + 2
        expect(row["source"] == "present", f"timing line {line}: source {row['source']!r}")
        expect(abs(int(row["period_ns"]) - period_us * 1000) <= period_us * 1000 // 500,
               f"timing line {line}: period {row['period_ns']} ns at {fps} fps")
        expect(row["vblank"] != "" and row["frames_missed"] != "", f"timing line {line}: no vblank fields: {row}")
    # Each onset is the stamp of its own vblank: it lies on the grid of the vblank counts. Xvfb's
    # stamps are its timer's, within about a millisecond of the grid on a quiet machine and later
    # when the server is kept waiting; how close they come is the benchmark's to measure. Here each
    # must be nearer its own vblank than any other.
    first = int(rows[1]["vblank"])  # trial 1's blank: the onsets count from it
    offs = [int(row["onset_us"]) - (int(row["vblank"]) - first) * period_us for row in rows]
    centre = sorted(offs)[len(offs) // 2]
    for s, off in enumerate(offs):
        expect(abs(off - centre) < period_us // 2, f"timing line {s + 2}: onset {rows[s]['onset_us']} us is "
               f"{off - centre} us off the grid of its vblank {rows[s]['vblank']}")
    log(f"onsets off the grid by {min(offs) - centre} to {max(offs) - centre} us")
    for s, row in enumerate(rows[:-1]):
        shown = int(rows[s + 1]["vblank"]) - int(row["vblank"])
        expect(row["frames_shown"] == str(shown), f"timing line {s + 2}: frames_shown {row['frames_shown']}")
        expect(abs(int(row["shown_us"]) - shown * period_us) < period_us,
               f"timing line {s + 2}: shown {row['shown_us']} us for {shown} frames")
        if row["screen"] in ("blank", "fixation"):
            asked = frames_for(int(row["asked_ms"]), fps)
            expect(row["frames_asked"] == str(asked), f"timing line {s + 2}: frames_asked {row['frames_asked']} "
                   f"for {row['asked_ms']} ms at {fps} fps, expected {asked}")
            missed = int(rows[s + 1]["frames_missed"])
            expect(shown == asked + missed, f"timing line {s + 2}: {shown} frames shown, {asked} asked, "
                   f"the next screen missed {missed}")
        else:
            expect(row["frames_asked"] == "", f"timing line {s + 2}: frames_asked for a {row['screen']} screen")
    # Only a screen with a due vblank can miss it: title, stimulus-ended blanks and the end never do.
    for s, row in enumerate(rows):
        if row["screen"] not in ("fixation", "stimulus"):
            expect(row["frames_missed"] == "0", f"timing line {s + 2}: a {row['screen']} screen missed frames")


def case_locked(fps):
    def case(args, procs, screen, workdir):
        program, order = run(args, procs, screen, workdir, ["blankms 150", "fixms 125 250"])
        e2e.start_run(screen, program)
        trials, timing = answer_all(screen, program, workdir, order)
        rows = parse_log(timing, trials)
        check_locked(rows, fps)
        # A hand-over comes a whole screen before its vblank: a fault that makes it late does so on
        # most screens. One screen may miss when the host stalls the program or the server longer
        # than that (a sanitizer build on a loaded machine does).
        missed = [row["frames_missed"] for row in rows if row["frames_missed"] != "0"]
        expect(len(missed) <= 1, f"frames missed in a quiet run: {missed}")
        log("timing log: " + " | ".join(timing))
    return case


def case_late(args, procs, screen, workdir):
    fps = 60
    program, order = run(args, procs, screen, workdir, ["blankms 1000", "fixms 50"])
    e2e.start_run(screen, program)

    def stop_a_while(program):
        # By 0.3 s into the blank the fixation is with the server (the worker hands it over within
        # milliseconds of the blank's vblank); stopped until 1.8 s, the program cannot hand over the
        # stimulus until long after its vblank (50 ms after the fixation's, 1.05 s) has passed.
        time.sleep(0.3)
        os.killpg(program.proc.pid, signal.SIGSTOP)
        time.sleep(1.5)
        os.killpg(program.proc.pid, signal.SIGCONT)

    trials, timing = answer_all(screen, program, workdir, order, during_first_blank=stop_a_while)
    rows = parse_log(timing, trials)
    check_locked(rows, fps)
    blank, fixation, stimulus = rows[1:4]
    expect(blank["frames_shown"] == "60" and fixation["frames_missed"] == "0",
           f"the fixation handed over ahead of time did not go up at its vblank: {blank} {fixation}")
    late = int(stimulus["frames_missed"])
    # The stimulus was due 1.05 s after the blank and could be handed over only after 1.8 s: some
    # 0.75 s (45 frames) late.
    expect(20 <= late <= 90, f"the stimulus after the stop missed {late} frames")
    expect(int(fixation["frames_shown"]) == 3 + late, f"fixation stood {fixation['frames_shown']} frames")
    others = [row["frames_missed"] for row in rows[4:] if row["frames_missed"] != "0"]
    expect(not others, f"frames missed after the stop: {others}")
    log(f"the stimulus came {late} frames late; timing log: " + " | ".join(timing))


def case_no_refresh(args, procs, screen, workdir):
    program, order = run(args, procs, screen, workdir, ["blankms 150", "fixms 125"])
    # One box before the title, with the program's error caption.
    e2e.dismiss_box(screen, program, "エラー", 1)
    e2e.start_run(screen, program)
    trials, timing = answer_all(screen, program, workdir, order)
    rows = parse_log(timing, trials)
    for s, row in enumerate(rows):
        expect([row[k] for k in REFRESH_COLUMNS[1:].split(",")[:-1]] == ["", "", "", "", "", "none"],
               f"timing line {s + 2}: refresh columns of an unlocked run: {row}")
        # Why, once: on the first line.
        expect((row["note"] != "") == (s == 0), f"timing line {s + 2}: note {row['note']!r}")
    expect(e2e.boxes(screen, program) == [], "a second message box")
    log("timing log: " + " | ".join(timing))


def case_escape(args, procs, screen, workdir):
    """Escape while the worker waits for a vblank: the program ends at once and writes nothing."""
    program, order = run(args, procs, screen, workdir, ["blankms 2000", "fixms 100"])
    e2e.start_run(screen, program)
    e2e.wait_for_colour(screen, program, "first blank", e2e.BLANK)
    time.sleep(0.3)  # the fixation is with the server; the worker waits for its vblank
    sent = time.monotonic()
    e2e.press(screen, "Escape")
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    gone = time.monotonic() - sent
    log(f"process gone {gone:.3f} s after Escape")
    expect(code == 0, f"exit code {code}")
    expect(gone <= 2.0, f"the process took {gone:.2f} s to end after Escape")
    expect(e2e.result_files(workdir) == [], f"an abandoned run wrote {e2e.result_files(workdir)}")


def case_ahead_limit(args, procs, screen, workdir):
    """Stamps ahead of the clock with a response limit: only true reaction times."""
    limit = 300
    # limitms stands first: the line nearest the top wins over run()'s "limitms 0".
    program, order = run(args, procs, screen, workdir, [f"limitms {limit}", "blankms 150", "fixms 100"], repeat=3,
                         faults={"RTP_FAULT_UST_SHIFT_US": "800"})
    e2e.start_run(screen, program)
    delays = e2e.random.Random(20261213)
    keys = ("d", "j")
    for i, (condition, rgb) in enumerate(order):
        e2e.wait_for(f"the stimulus of trial {i + 1}", lambda: e2e.near(screen.centre(), rgb), e2e.STEP_TIMEOUT,
                     program, interval=0.002)
        seen = time.monotonic()
        time.sleep(max(0.0, seen + delays.uniform(0.15, 0.45) - time.monotonic()))
        e2e.press(screen, keys[i % 2])  # after the limit it falls on the blank, which ignores it
        e2e.wait_for(f"the end of the stimulus of trial {i + 1}", lambda: not e2e.near(screen.centre(), rgb),
                     e2e.STEP_TIMEOUT, program, interval=0.002)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows, timing = e2e.read_result(workdir, timing_log=True)
    trials = e2e.trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))
    answered = [t for t in trials if t[2] != -1]
    for n, condition, answer, rt in trials:
        expect(rt < 2**31, f"trial {n}: a wrapped reaction time {rt}")
        if answer == -1:
            expect(limit <= rt < limit + 200, f"trial {n}: no answer after {rt} ms, the limit is {limit}")
        else:
            expect(rt < limit, f"trial {n}: answered after {rt} ms, beyond the limit {limit}")
    expect(answered and len(answered) < len(trials), f"answers {[t[2] for t in trials]}: not both kinds")
    logged = parse_log(timing, trials)
    for s, row in enumerate(logged):
        expect(row["source"] == "present", f"timing line {s + 2}: source {row['source']!r}")
        if row["key_us"]:
            expect(int(row["key_us"]) >= 0, f"timing line {s + 2}: a key before its onset: {row}")
    log(f"{len(answered)} of {len(trials)} answered within the limit; timing log: " + " | ".join(timing))


def case_display_fails(args, procs, screen, workdir):
    """The display stops reporting screens mid-run: unlocked from there, nothing lost, said at the end."""
    program, order = run(args, procs, screen, workdir, ["blankms 150", "fixms 100"],
                         faults={"RTP_FAULT_COMPLETES": "6"})
    e2e.start_run(screen, program)
    keys = ["d", "j", "f", "k", "j"]
    for i, (condition, rgb) in enumerate(order):
        e2e.wait_for(f"the stimulus of trial {i + 1}", lambda: e2e.near(screen.centre(), rgb), e2e.STEP_TIMEOUT,
                     program, interval=0.002)
        e2e.answer(screen, program, keys[i], rgb)
    e2e.dismiss_box(screen, program, "エラー", 1)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows, timing = e2e.read_result(workdir, timing_log=True)
    trials = e2e.trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))
    for i, (n, condition, answer, rt) in enumerate(trials):
        expect(answer == (0 if keys[i] in e2e.LEFT_KEYS else 1) and rt < 5000, f"result line {i + 2}: {rows[i + 1]!r}")
    logged = parse_log(timing, trials)
    lost = 6  # the seventh screen (trial 2's stimulus) never came up locked
    for s, row in enumerate(logged):
        locked = s < lost
        expect(row["source"] == ("present" if locked else "none"), f"timing line {s + 2}: source {row['source']!r}")
        expect((row["vblank"] != "") == locked, f"timing line {s + 2}: vblank {row['vblank']!r}")
        expect((row["note"] != "") == (s == lost), f"timing line {s + 2}: note {row['note']!r}")
        expect(row["onset_us"] != "", f"timing line {s + 2}: no onset")
    expect(e2e.boxes(screen, program) == [], "a second message box")
    log(f"lost at line {lost + 2}: {logged[lost]['note']!r}; timing log: " + " | ".join(timing))


CASES = {
    "locked-60": case_locked(60),
    "locked-100": case_locked(100),
    "late": case_late,
    "no-refresh": case_no_refresh,
    "escape": case_escape,
    "ahead-limit": case_ahead_limit,
    "display-fails": case_display_fails,
}
OPTIONS = {
    "locked-60": ("--fps", "60"),
    "locked-100": ("--fps", "100"),
    "late": ("--fps", "60"),
    "no-refresh": ("--disable", "MIT-SHM"),
    "escape": ("--fps", "60"),
    "ahead-limit": ("--fps", "60"),
    "display-fails": ("--fps", "60"),
}

if __name__ == "__main__":
    e2e.SCREEN_OPTIONS.update(OPTIONS)
    sys.exit(e2e.main(CASES))
