#!/usr/bin/env python3
# Runs with markerPort: a pseudo-terminal stands in for a trigger box and reads every byte the program sends.
"""End-to-end runs of rtpresenter with event markers (through e2e_driver's machinery).

The box: a pseudo-terminal whose slave the program opens as its serial port (on Linux by its path;
under Wine as COM5, which the prefix's registry maps to that path, scripts/wine-com-port). A thread
reads the master and stamps every byte with its arrival time.

codes: every event with a code (code 10 and 13 among them, which a port that is not raw would turn
    into two bytes or another byte; a group's code over markerCode stimulus; an event without a
    code), answers left and right and one trial without: the codes arrive in the order of the
    screens, each as one byte, each followed by a 0 (after the pulse, or right before the next code
    when that comes first); the timing log's marker columns name the same codes at their onsets and
    keys, and their times agree with the arrivals.
hold: markerPulsems 0: a code holds until the next, which comes after a clean 0; the last is taken
    back to 0 at the end of the run.
missing: a port that does not exist: one message before the title that names it and the cause, no
    run, no file.
gone: the box goes away after the second trial: the run goes on, every answer is in the result
    file, the log's markers stop at one line which says why, and a message at the end says so.
locked: (Linux) syncToRefresh 1 on a 60 Hz vblank: each onset's code goes out at its vblank, not
    when the completion came.

Usage: markers.py --program PATH --runner native|wine [--wine-run PATH --boxtext PATH] CASE
"""

import errno
import os
import re
import select
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
import hostile  # noqa: E402
from e2e_driver import Failure, expect, log  # noqa: E402

WINE_COM = "COM5"
PULSE_MS = 5
MARKER_COLUMNS = ["marker", "marker_us", "answer_marker", "answer_marker_us", "marker_note"]
# title 10 (a line feed), blank 50 (the digit 2 as text), no fixation code, stimulus 3, group B 21,
# left 100, right 200, noanswer 255, end 13 (a carriage return).
CODES = {"title": 10, "blank": 50, "stimulus": 3, "left": 100, "right": 200, "noanswer": 255, "end": 13}
GROUP_CODES = {"condB": 21, "condA": 3}


class Box:
    """A pseudo-terminal standing in for a trigger box: (arrival ns, byte) of everything written to it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.received = []  # (arrival ns, byte, the read it came in)
        self.chunks = 0
        self.lock = threading.Lock()
        self.done = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        # Stamped as soon as they come: this thread alone at real-time priority (where permitted).
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        except (OSError, AttributeError):
            pass
        while not self.done:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.05)
                if not ready:
                    continue
                data = os.read(self.master, 4096)
            except OSError as error:
                if error.errno in (errno.EBADF, errno.EIO):
                    time.sleep(0.01)
                    continue
                raise
            now = time.monotonic_ns()
            with self.lock:
                self.chunks += 1
                self.received += [(now, b, self.chunks) for b in data]

    def bytes(self):
        with self.lock:
            return list(self.received)

    def unplug(self):
        """The box goes away: its end of the line is closed."""
        master, self.master = self.master, -1
        os.close(master)

    def close(self):
        self.done = True
        self.thread.join(2)
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)


def port_name(args, procs, screen, box):
    """The name the program opens the box by: its path, or under Wine a COM port mapped to it."""
    if args.runner != "wine":
        return box.path
    map_com_port(args, procs, screen, WINE_COM, box.path)
    return WINE_COM


def map_com_port(args, procs, screen, com, path):
    """Maps COMn of the prefix to `path` (HKLM\\Software\\Wine\\Ports) for this test's Wine server."""
    tool = os.path.join(os.path.dirname(args.wine_run), "wine-com-port")
    result = subprocess.run(["bash", tool, com, path], env=screen.env, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise Failure(f"wine-com-port {com} {path} failed: {result.stderr.decode(errors='replace')}")
    log(f"{com} maps to {path}")


def setup(workdir, port, extra=(), limit=0):
    """The two groups' five trials with every marker key; `extra` lines stand first, and win."""
    e2e.write_screen_images(workdir)
    lines = e2e.screen_setup_lines() + list(extra) + e2e.write_two_groups(workdir) + [
        f"markerPort {port}", f"markerPulsems {PULSE_MS}", "markerCode title 10", "markerCode blank 50",
        "markerCode stimulus 3", "markerGroup B 21", "markerCode left 100", "markerCode right 200",
        "markerCode noanswer 255", "markerCode end 13", "timingLog 1", "label side", "repeat 1", "shuffle 0",
        "blankms 150", "fixms 100", f"limitms {limit}"]
    e2e.write_setup(workdir, lines)
    return e2e.expected_order(1)


def run_trials(screen, program, order, keys, after_trial=None):
    """Answers each trial with its key (None: lets the limit pass)."""
    for i, (condition, rgb) in enumerate(order):
        e2e.wait_for(f"the stimulus of trial {i + 1}", lambda: e2e.near(screen.centre(), rgb), e2e.STEP_TIMEOUT,
                     program, interval=0.002)
        if keys[i] is None:
            e2e.wait_for(f"the limit of trial {i + 1}", lambda: not e2e.near(screen.centre(), rgb), e2e.STEP_TIMEOUT,
                         program, interval=0.002)
        else:
            e2e.answer(screen, program, keys[i], rgb)
        if after_trial:
            after_trial(i)


def parse_log(timing):
    expect(timing[0].endswith("," + ",".join(MARKER_COLUMNS)), f"timing log header {timing[0]!r}")
    names = timing[0].split(",")
    rows = []
    for s, line in enumerate(timing[1:]):
        fields = line.split(",")
        expect(len(fields) == len(names), f"timing line {s + 2} has {len(fields)} fields: {line!r}")
        rows.append(dict(zip(names, fields)))
    return rows


def expected_codes(order, answers):
    """The onset codes of every screen and the answer codes, in the order they go out."""
    codes = [CODES["title"]]
    for (condition, _), answer in zip(order, answers):
        codes += [CODES["blank"], GROUP_CODES[condition],
                  CODES["left"] if answer == 0 else CODES["right"] if answer == 1 else CODES["noanswer"]]
    return codes + [CODES["end"]]


def check_stream(received, pulse_ms):
    """Each code is preceded by a 0 (the lines start at 0) and is followed by one: after the pulse,
    or right before the next code. Returns the codes with their arrivals."""
    stream = [(t, b) for t, b, _ in received]
    chunk = [c for _, _, c in received]
    expect(stream and stream[0][1] == 0, f"the stream does not start with a 0: {stream[:3]}")
    expect(stream[-1][1] == 0, f"the stream does not end with a 0: {stream[-3:]}")
    for i in range(len(stream) - 1):
        expect(stream[i][1] == 0 or stream[i + 1][1] == 0, f"two codes without a 0 between: {stream[i:i + 2]}")
        expect(stream[i][1] != 0 or stream[i + 1][1] != 0 or i + 2 == len(stream),
               f"two zeros in a row at byte {i}: {stream[max(0, i - 2):i + 3]}")
    pulses = []
    for i in range(1, len(stream) - 1, 2):
        code_at, code = stream[i]
        zero_at = stream[i + 1][0]
        next_at = stream[i + 2][0] if i + 2 < len(stream) else None
        after_ms = (zero_at - code_at) / 1e6
        # The 0 right before the next code (read with it, or within 2 ms of it).
        clean = next_at is not None and (chunk[i + 1] == chunk[i + 2] or (next_at - zero_at) / 1e6 < 2)
        if pulse_ms and not clean:
            # Back to 0 after the pulse. Two bytes read at once were stamped at once: no width then.
            expect(after_ms <= pulse_ms + 100, f"code {code} came back to 0 after {after_ms:.1f} ms, the pulse is {pulse_ms} ms")
            if chunk[i] != chunk[i + 1]:
                pulses.append(after_ms)
        elif not pulse_ms:
            expect(clean or i + 2 >= len(stream), f"code {code} went back to 0 {after_ms:.1f} ms later, before the next code")
    if pulse_ms:
        # The reader stamps late now and then, never early: most widths are the pulse's.
        expect(pulses, "no pulse could be measured")
        near = [w for w in pulses if pulse_ms - 1 <= w <= pulse_ms + 3]
        expect(len(near) * 2 >= len(pulses), f"pulse widths {[round(w, 2) for w in pulses]} ms for {pulse_ms} ms")
    return [(t, b) for t, b in stream if b != 0]


def check_log_markers(rows, trials):
    """The log's codes are those of the screens and answers, and each went out at its onset or key."""
    for s, row in enumerate(rows):
        line = s + 2
        if row["screen"] == "fixation":
            expect(row["marker"] == "" and row["marker_us"] == "", f"timing line {line}: a fixation marker {row}")
        else:
            expect(row["marker"] != "", f"timing line {line}: no marker: {row}")
            delay = int(row["marker_us"]) - int(row["onset_us"])
            # Sent after its onset's stamp; how soon after is the benchmark's to measure.
            expect(0 <= delay <= 50000, f"timing line {line}: marker {delay} us after the onset")
        expect(row["marker_note"] == "", f"timing line {line}: note {row['marker_note']!r}")
        if row["screen"] == "stimulus":
            trial = trials[int(row["trial"]) - 1]
            expect(row["answer_marker"] != "", f"timing line {line}: no answer marker")
            if trial[2] >= 0:
                delay = int(row["answer_marker_us"]) - int(row["key_us"])
                expect(0 <= delay <= 50000, f"timing line {line}: answer marker {delay} us after the key")
            else:
                # The limit is found passed on the whole-millisecond clock.
                expect(int(row["answer_marker_us"]) >= (int(row["asked_ms"]) - 1) * 1000,
                       f"timing line {line}: noanswer {row['answer_marker_us']} us after the onset, before the limit")
        else:
            expect(row["answer_marker"] == "", f"timing line {line}: an answer marker on a {row['screen']} line")


def log_codes(rows):
    """(time us from the log's origin, code) of every marker the log says went out, in time order."""
    sent = []
    for row in rows:
        if row["marker"]:
            sent.append((int(row["marker_us"]), int(row["marker"])))
        if row["answer_marker"]:
            sent.append((int(row["onset_us"]) + int(row["answer_marker_us"]), int(row["answer_marker"])))
    return sorted(sent)


def check_arrivals(arrived, logged):
    """The box got what the log says went out, at the same times (arrival - sent nearly constant)."""
    expect([c for _, c in arrived] == [c for _, c in logged],
           f"the box got {[c for _, c in arrived]}, the log says {[c for _, c in logged]}")
    offsets = sorted(t / 1000 - us for (t, _), (us, _) in zip(arrived, logged))
    spread = offsets[-1] - offsets[0]
    # The reader thread's wake-ups; under Wine one more process between.
    expect(spread < 30000, f"arrivals against the log's times spread over {spread:.0f} us")
    log(f"arrival minus the log's time: spread {spread:.0f} us over {len(offsets)} markers")


def marked_run(args, procs, screen, workdir, keys, extra=(), limit=0, after_trial=None, boxes=()):
    """A run of the five trials with the box, answered with `keys`; `after_trial(i, box)` runs after
    each trial, `boxes` are the messages expected at the end. Returns the result file's trials, the
    timing log's rows and the box's bytes."""
    box = Box()
    try:
        order = setup(workdir, port_name(args, procs, screen, box), extra=extra, limit=limit)
        program = e2e.Program(procs, screen, args, workdir)
        e2e.start_run(screen, program)
        run_trials(screen, program, order, keys, after_trial=after_trial and (lambda i: after_trial(i, box)))
        if boxes:
            hostile.answer_boxes(args, screen, program, boxes, first_timeout=e2e.STEP_TIMEOUT * 2)
        code = program.wait_exit(e2e.STEP_TIMEOUT)
        expect(code == 0, f"exit code {code}")
        rows, timing = e2e.read_result(workdir, timing_log=True)
        time.sleep(0.2)  # the last 0 on its way
        stream = box.bytes()
    finally:
        box.close()
    trials = e2e.trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))
    for i, (n, condition, _, _) in enumerate(trials):
        expect(n == i + 1 and condition == order[i][0], f"result line {i + 2}: {rows[i + 1]!r}")
    return order, trials, parse_log(timing), stream


def case_codes(args, procs, screen, workdir, pulse=PULSE_MS):
    order, trials, logged, stream = marked_run(args, procs, screen, workdir, ["d", "j", None, "k", "f"],
                                               extra=[f"markerPulsems {pulse}"], limit=1500)
    answers = [t[2] for t in trials]
    expect(answers == [0, 1, -1, 1, 0], f"answers {answers}")
    arrived = check_stream(stream, pulse)
    want = expected_codes(order, answers)
    expect([c for _, c in arrived] == want, f"the box got {[c for _, c in arrived]}, expected {want}")
    check_log_markers(logged, trials)
    check_arrivals(arrived, log_codes(logged))
    log("codes: " + " ".join(str(c) for _, c in arrived))


def case_hold(args, procs, screen, workdir):
    case_codes(args, procs, screen, workdir, pulse=0)


def case_missing(args, procs, screen, workdir):
    port = "COM42" if args.runner == "wine" else "/dev/rtp-no-such-port"
    setup(workdir, port)
    text = "マーカー用のポート「" + port + "」を開けませんでした。デバイスが見つかりません（接続とポートの番号を確かめてください）。実行を中止します"
    hostile.refused(args, procs, screen, workdir, [("エラー", text)])


def case_gone(args, procs, screen, workdir):
    def unplug(i, box):
        if i == 1:
            time.sleep(0.05)
            box.unplug()
            log("the box is unplugged")
    lost = ("エラー", "実行中にマーカー用のポートが使えなくなりました。その画面から後はマーカーを送っていません")
    _, trials, logged, stream = marked_run(args, procs, screen, workdir, ["d", "j", "f", "k", "j"], after_trial=unplug,
                                           boxes=[lost])
    expect([t[2] for t in trials] == [0, 1, 0, 1, 1], f"answers {[t[2] for t in trials]}: an answer was lost")
    noted = [s for s, row in enumerate(logged) if row["marker_note"]]
    expect(len(noted) == 1, f"notes on lines {[s + 2 for s in noted]}")
    failed = noted[0]
    expect("failed" in logged[failed]["marker_note"], f"note {logged[failed]['marker_note']!r}")
    # Trial 2's stimulus is answered before the box goes: the failure is after it, before the end.
    expect(6 <= failed < len(logged) - 1, f"the markers stopped at line {failed + 2}")
    for s, row in enumerate(logged):
        if s > failed:
            expect(row["marker"] == "" and row["answer_marker"] == "", f"timing line {s + 2}: a marker after the failure")
    arrived = [(t, b) for t, b, _ in stream if b != 0]
    expect([c for _, c in arrived] == [c for _, c in log_codes(logged)],
           f"the box got {[c for _, c in arrived]}, the log says {log_codes(logged)}")
    log(f"markers stopped at line {failed + 2}: {logged[failed]['marker_note']!r}")


def case_locked(args, procs, screen, workdir):
    order, trials, logged, stream = marked_run(args, procs, screen, workdir, ["d", "j", "f", "k", "j"],
                                               extra=["syncToRefresh 1"])
    arrived = check_stream(stream, PULSE_MS)
    expect([c for _, c in arrived] == expected_codes(order, [t[2] for t in trials]), "codes out of order")
    offsets = []
    for s, row in enumerate(logged):
        expect(row["source"] == "present", f"timing line {s + 2}: source {row['source']!r}")
        if not row["marker"]:
            continue
        # A screen the server put up later than the vblank its marker was timed for (a loaded
        # machine keeps Xvfb waiting) says so; its marker went at that vblank all the same.
        aimed = int(row["vblank"])
        if row["marker_note"]:
            m = re.fullmatch(r"the marker went at vblank (\d+); the screen went up at vblank (\d+)", row["marker_note"])
            expect(m and int(m.group(2)) == aimed and int(m.group(1)) < aimed,
                   f"timing line {s + 2}: note {row['marker_note']!r} for vblank {aimed}")
            aimed = int(m.group(1))
        due_us = int(row["onset_us"]) - (int(row["vblank"]) - aimed) * int(row["period_ns"]) / 1000
        offsets.append(int(row["marker_us"]) - due_us)
    # The markers go near their vblanks' stamps, not a frame off (by the median: a stalled thread is
    # late). Xvfb stamps from a timer that fires up to a millisecond off its grid, later when the
    # server is kept waiting, and a loaded machine delays the marker thread too: whether the markers
    # lead the completions is told apart in process (a display whose completions come 60 ms late);
    # how close they come is the benchmark's to measure.
    period_us = int(logged[0]["period_ns"]) / 1000
    expect(abs(sorted(offsets)[len(offsets) // 2]) < period_us / 2,
           f"markers a frame off their vblanks' stamps: {[round(o) for o in offsets]} us")
    check_arrivals(arrived, log_codes(logged))
    log(f"markers minus their vblanks' stamps: {sorted(round(o) for o in offsets)} us")


CASES = {
    "codes": case_codes,
    "hold": case_hold,
    "missing": case_missing,
    "gone": case_gone,
    "locked": case_locked,
}
OPTIONS = {"locked": ("--fps", "60")}

if __name__ == "__main__":
    e2e.SCREEN_OPTIONS.update(OPTIONS)
    try:
        sys.exit(e2e.main({name: hostile.skippable(case) for name, case in CASES.items()}))
    except hostile.Skip as skip:
        print(f"skipped: {skip}", file=sys.stderr)
        sys.exit(e2e.SKIPPED)
