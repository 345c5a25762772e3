#!/usr/bin/env python3
# End-to-end faults during a run: stops at random moments of every screen, and a burst of keys.
"""Faults during a run of rtpresenter (native or under Wine), through e2e_driver's cases.

faults: one short run after another on one Xvfb, each stopped once at a random moment of a
        random screen (title, blank, fixation, stimulus, while the result file is written, the
        final wait) by Escape, Alt+F4, a window manager's close request (WM_DELETE_WINDOW) or,
        for the Linux program, SIGTERM. Every run must end with exit code 0 within a second and
        leave no result file or a complete one, and no journal. The order of faults and moments comes from a
        seeded generator: RTP_FAULTS_SEED (default below) and RTP_FAULTS_RUNS (default 50);
        RTP_FAULTS_KINDS picks faults (comma-separated: escape, alt+f4, close, sigterm).
burst:  1000 response keys in one second during a run without a time limit; every trial must be
        answered exactly once, by a key that came while its stimulus was on.

Usage: faults.py --program PATH --runner native|wine [--wine-run PATH] faults|burst
"""

import ctypes
import itertools
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import time

import e2e_driver as d
from e2e_driver import Failure, expect, log

DEFAULT_SEED = 20240611
DEFAULT_RUNS = 50
# A stop must end the process within this time; measured from the moment the X server (or the
# kernel, for a signal) has taken the fault.
EXIT_BOUND = 1.0
# A program that has not ended after this long is taken for hung.
HANG_TIMEOUT = 15.0

STIMULI = [(0, 200, 0), (230, 200, 0), (200, 0, 200), (0, 200, 200), (120, 60, 0), (250, 120, 120),
           (60, 120, 0), (0, 90, 160)]
PHASES = ("title", "blank", "fixation", "stimulus", "writing", "final")


# ---------------------------------------------------------------- X: keys and close requests

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class XClient:
    """One connection to the display: XTEST keys and client messages, as fast as Xlib sends them
    (xdotool costs a process start per call, far too slow to place a fault or send a burst)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x = self.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failure(f"cannot open display {display}")
        self.codes = {}

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def code(self, name):
        if name not in self.codes:
            code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
            if code == 0:
                raise Failure(f"no key code for {name}")
            self.codes[name] = code
        return self.codes[name]

    def tap(self, *names, sync=True):
        """Presses the keys in order and releases them in reverse (a chord like Alt+F4)."""
        for name in names:
            self.xtst.XTestFakeKeyEvent(self.dpy, self.code(name), 1, 0)
        for name in reversed(names):
            self.xtst.XTestFakeKeyEvent(self.dpy, self.code(name), 0, 0)
        self.flush(sync)

    def delete_window(self, window):
        """What a window manager sends when the user closes a window: WM_PROTOCOLS/WM_DELETE_WINDOW."""
        event = _ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        if not self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event)):
            raise Failure("XSendEvent failed")
        self.flush(True)

    def flush(self, sync):
        # XSync returns once the server has handled everything sent: the fault has happened then.
        if sync:
            self.x11.XSync(self.dpy, 0)
        else:
            self.x11.XFlush(self.dpy)


# ---------------------------------------------------------------- one program at a time

class Run(d.Program):
    """The program started in `workdir` (under Wine on the case's one Wine server), and a pidfd
    that tells the moment it ends."""

    def __init__(self, procs, screen, args, workdir):
        self.procs, self.screen = procs, screen
        self.out_path = os.path.join(workdir, "..", "program.log")
        env = dict(screen.env)
        env.pop("SDL_VIDEODRIVER", None)
        argv = [args.wine_run, args.program] if args.runner == "wine" else [args.program]
        with open(self.out_path, "wb") as out:
            self.proc = procs.start("program", argv, group=True, cwd=workdir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.pidfd = os.pidfd_open(self.proc.pid)
        self.window = None
        self.ended_at = None

    def wait_end(self, timeout):
        """Seconds until the process ends (None: still running); the exact moment, not a poll."""
        if self.ended_at is None and select.select([self.pidfd], [], [], max(0.0, timeout))[0]:
            self.ended_at = time.monotonic()
            self.proc.wait()
            d.check_sanitizer_output(self.output())
        return self.ended_at

    def finish(self):
        """Ends the process if it still runs (a hang) and forgets it. Wine's helper processes that
        the first run may have started stay: the next runs need them, and the end of the case's Wine
        server ends them."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            self.proc.wait(10)
        os.close(self.pidfd)
        self.procs.items = [item for item in self.procs.items if item[1] is not self.proc]


# ---------------------------------------------------------------- watching the screen

class Watch:
    """Follows the screens of a run from the framebuffer: which one is on, since when."""

    def __init__(self, screen, stimuli):
        self.screen = screen
        self.names = [("title", d.TITLE), ("blank", d.BLANK), ("fixation", d.FIXATION), ("end", d.BACKGROUND)]
        self.names += [(f"s{i + 1}", rgb) for i, rgb in enumerate(stimuli)]
        self.current, self.since = None, None
        self.changes = []  # (time, name)

    def classify(self):
        rgb = self.screen.centre()
        for name, value in self.names:
            if d.near(rgb, value):
                return name
        return "other"

    def poll(self):
        name = self.classify()
        now = time.monotonic()
        if name != self.current:
            self.current, self.since = name, now
            self.changes.append((now, name))
        return name

    def seen(self):
        start = self.changes[0][0] if self.changes else 0
        return " ".join(f"{name}@{(at - start) * 1000:.0f}" for at, name in self.changes)

    def count(self, name, since=0.0):
        return sum(1 for at, seen in self.changes if seen == name and at >= since)

    def until(self, what, condition, program, timeout=d.STEP_TIMEOUT, interval=0.0005):
        deadline = time.monotonic() + timeout
        while True:
            self.poll()
            if condition():
                return
            if not program.alive():
                raise Failure(f"program ended (exit code {program.proc.returncode}) while waiting for {what}; "
                              f"screens seen: {self.seen()}\n" + program.output())
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout} s waiting for {what}; screens seen: {self.seen()}")
            time.sleep(interval)


def phase_of(screen_name):
    if screen_name.startswith("s"):
        return "stimulus"
    return screen_name


def find_window(screen, program):
    wid = d.find_main_window(screen, program)
    d.focus(screen, wid)
    return int(wid, 16)


# ---------------------------------------------------------------- the faults case

TRIALS = 3
BLANK_MS, FIX_MS, LIMIT_MS = 150, 150, 250
# A long condition text makes the result file a few megabytes, so that writing it lasts long
# enough to be hit by a stop; the content is still one ordinary line per trial.
CONDITION = "c" * (2 << 20)


def faults_setup(workdir):
    d.write_screen_images(workdir)
    for i, rgb in enumerate(STIMULI[:TRIALS], 1):
        d.write_bmp(os.path.join(workdir, f"s{i}.bmp"), d.IMAGE_W, d.IMAGE_H, rgb)
    d.write_setup(workdir, d.screen_setup_lines() + [
        f"imageGroup S s%d.bmp 1 {TRIALS} L {CONDITION}", "label faults", "shuffle 0", "repeat 1",
        f"blankms {BLANK_MS}", f"fixms {FIX_MS}", f"limitms {LIMIT_MS}"])


def result_size(name, workdir):
    try:
        return os.path.getsize(os.path.join(workdir, name))
    except OSError:
        return -1


def written_size(workdir):
    """How far the result file has got: its size once it has its name, before that the size of the
    temporary file it is written under; -1 while there is neither."""
    names = [n for n in os.listdir(workdir) if n.startswith("result")]
    if names:
        return result_size(names[0], workdir)
    saving = [n for n in os.listdir(workdir) if n.startswith("rtpresenter-saving-result")]
    return result_size(saving[0], workdir) if saving else -1


def check_complete(workdir):
    """The one result file: the header and one well-formed line per trial, all timed out."""
    try:
        rows = d.read_result(workdir)
        parsed = d.trial_rows(rows, "num,faults,ans(L:0 R:1),rt", TRIALS)
    except Failure as failure:
        # The messages quote the lines, megabytes of condition text here.
        raise Failure(str(failure)[:400] + " ...") from None
    for i, (n, condition, answer, rt) in enumerate(parsed):
        expect(n == i + 1, f"line {i + 2}: number {n}, expected {i + 1}")
        expect(condition == CONDITION, f"line {i + 2}: condition of {len(condition)} bytes, expected {len(CONDITION)}")
        expect(answer == -1, f"line {i + 2}: answer {answer} without a key")
        expect(LIMIT_MS <= rt <= LIMIT_MS + 2000, f"line {i + 2}: reaction time {rt} ms with limitms {LIMIT_MS}")


def expected_result_size():
    # Every rt has three digits (the 250 ms limit is found passed within a few ms), so the size is
    # known in advance; a longer rt would only make "complete" come one byte early.
    header = len("num,faults,ans(L:0 R:1),rt\r\n")
    return header + sum(len(f"{i},{CONDITION},-1,{LIMIT_MS},\r\n") for i in range(1, TRIALS + 1))


class Clock:
    """Where the run is, for placing a fault: the screen on now and the result file's progress (it is
    written under a temporary name and then given its own)."""

    def __init__(self, watch, workdir, program):
        self.watch, self.workdir, self.program = watch, workdir, program
        self.file, self.file_at, self.complete_at = None, None, None
        self.full = expected_result_size()

    def poll_file(self):
        size = written_size(self.workdir)
        if self.file is None and size >= 0:
            self.file, self.file_at = True, time.monotonic()
        if self.complete_at is None and d.result_files(self.workdir) and size >= self.full:
            self.complete_at = time.monotonic()

    def until(self, what, condition, timeout=d.STEP_TIMEOUT):
        def check():
            if self.watch.current == "end":
                self.poll_file()
            return condition()
        self.watch.until(what, check, self.program, timeout)

    def sleep_until(self, moment):
        self.until("the moment of the fault", lambda: time.monotonic() >= moment)


def calibrate(args, procs, screen, workdir, xc):
    """One run without a fault: it must be complete, and it tells how long the writing takes here."""
    program = Run(procs, screen, args, workdir)
    try:
        watch = Watch(screen, STIMULI[:TRIALS])
        clock = Clock(watch, workdir, program)
        watch.until("the title", lambda: watch.current == "title", program, d.START_TIMEOUT)
        find_window(screen, program)
        started = time.monotonic()
        xc.tap("f")
        clock.until("the end screen", lambda: watch.current == "end")
        end_at = watch.since
        clock.until("the complete result file", lambda: clock.complete_at is not None)
        ended = program.wait_end(d.STEP_TIMEOUT)
        expect(ended is not None, "the run without a fault did not end")
        expect(program.proc.returncode == 0, f"the run without a fault ended with exit code {program.proc.returncode}")
        check_complete(workdir)
        writing = clock.complete_at - clock.file_at
        log(f"run without a fault: start key to end screen {end_at - started:.3f} s, result file created "
            f"{(clock.file_at - end_at) * 1000:.1f} ms after the end screen, written in {writing * 1000:.1f} ms, "
            f"process ended {ended - clock.complete_at:.3f} s later")
        return writing
    finally:
        program.finish()
        left = [n for n in os.listdir(workdir) if n.startswith("rtpresenter-")]
        for name in d.result_files(workdir) + left:
            os.remove(os.path.join(workdir, name))
        expect(left == [], f"the run without a fault left {left}")


def schedule(rng, kinds, runs):
    """Every (kind, phase) pair in a shuffled block, blocks repeated: all phases and kinds are
    covered evenly however many runs there are."""
    plan = []
    pairs = list(itertools.product(kinds, PHASES))
    while len(plan) < runs:
        block = pairs[:]
        rng.shuffle(block)
        plan += block
    return plan[:runs]


def send_fault(kind, xc, program, window):
    if kind == "escape":
        xc.tap("Escape")
    elif kind == "alt+f4":
        xc.tap("Alt_L", "F4")
    elif kind == "close":
        xc.delete_window(window)
    elif kind == "sigterm":
        os.kill(program.proc.pid, signal.SIGTERM)
    else:
        raise ValueError(kind)
    return time.monotonic()


def one_fault(args, procs, screen, workdir, xc, rng, kind, target, writing_s):
    """Starts a run, stops it once at a moment of `target`; returns what happened."""
    program = Run(procs, screen, args, workdir)
    try:
        watch = Watch(screen, STIMULI[:TRIALS])
        clock = Clock(watch, workdir, program)
        watch.until("the title", lambda: watch.current == "title", program, d.START_TIMEOUT)
        window = find_window(screen, program)
        trial = rng.randint(1, TRIALS)
        if target == "title":
            # Before the start key, or in the 200 ms between it and the first blank.
            offset = rng.uniform(0, 0.5)
            title_at = time.monotonic()
            if offset >= 0.3:
                clock.sleep_until(title_at + 0.3)
                xc.tap("f")
            clock.sleep_until(title_at + offset)
        else:
            # Counted from the start key on: Wine shows the window's white class background (as
            # light as the blank) before the title.
            key_at = time.monotonic()
            xc.tap("f")
            if target in ("blank", "fixation", "stimulus"):
                name = {"blank": "blank", "fixation": "fixation", "stimulus": f"s{trial}"}[target]
                lasts = {"blank": BLANK_MS, "fixation": FIX_MS, "stimulus": LIMIT_MS}[target] / 1000
                times = 1 if target == "stimulus" else trial
                clock.until(f"{target} of trial {trial}", lambda: watch.count(name, key_at) >= times)
                offset = rng.uniform(0, lasts)
                clock.sleep_until(watch.since + offset)
            elif target == "writing":
                clock.until("the result file", lambda: clock.file is not None)
                offset = rng.uniform(0, 0.8 * writing_s)
                clock.sleep_until(clock.file_at + offset)
            else:
                clock.until("the complete result file", lambda: clock.complete_at is not None)
                offset = rng.uniform(0, 2 * BLANK_MS / 1000 * 0.9)
                clock.sleep_until(clock.complete_at + offset)
        # What the fault hits: the screen on, and for the end screen how far the file has got.
        screen_now = watch.classify()
        size_before = written_size(workdir)
        sent = send_fault(kind, xc, program, window)
        size_after = written_size(workdir) if d.result_files(workdir) else -1
        hit = phase_of(screen_now)
        if hit == "end":
            if size_before < 0 and size_after < 0:
                hit = "end, before the file"
            elif size_after < clock.full:
                hit = "writing"
            else:
                hit = "final"
        ended = program.wait_end(HANG_TIMEOUT)
        outcome = {"kind": kind, "target": target, "hit": hit, "screen": screen_now, "offset": offset,
                   "latency": None if ended is None else ended - sent, "code": program.proc.returncode,
                   "file": d.result_files(workdir), "problems": []}
        problems = outcome["problems"]
        if ended is None:
            problems.append(f"still running {HANG_TIMEOUT:.0f} s after the fault (hang)")
        else:
            if program.proc.returncode != 0:
                problems.append(f"exit code {program.proc.returncode}")
            if outcome["latency"] > EXIT_BOUND:
                problems.append(f"ended {outcome['latency']:.3f} s after the fault")
        if outcome["file"]:
            try:
                check_complete(workdir)
            except Failure as failure:
                problems.append(f"result file not complete: {failure}")
            if hit in ("title", "blank", "fixation") or (hit == "stimulus" and screen_now != f"s{TRIALS}"):
                problems.append(f"a run stopped at {screen_now} wrote {outcome['file']}")
        elif size_before >= 0:
            problems.append("the result file that was being written is gone")
        left = [n for n in os.listdir(workdir) if n.startswith("rtpresenter-")]
        if ended is not None and left:
            problems.append(f"left behind: {left}")
        return outcome
    finally:
        program.finish()
        for name in d.result_files(workdir) + [n for n in os.listdir(workdir) if n.startswith("rtpresenter-")]:
            os.remove(os.path.join(workdir, name))


def case_faults(args, procs, screen, workdir):
    seed = int(os.environ.get("RTP_FAULTS_SEED", DEFAULT_SEED))
    runs = int(os.environ.get("RTP_FAULTS_RUNS", DEFAULT_RUNS))
    kinds = ["escape", "alt+f4", "close"] + (["sigterm"] if args.runner == "native" else [])
    kinds = os.environ.get("RTP_FAULTS_KINDS", ",".join(kinds)).split(",")
    log(f"seed {seed} (RTP_FAULTS_SEED), {runs} runs (RTP_FAULTS_RUNS), faults: {', '.join(kinds)} "
        "(RTP_FAULTS_KINDS)")
    rng = random.Random(seed)
    faults_setup(workdir)
    xc = XClient(screen.display)
    outcomes = []
    try:
        writing_s = calibrate(args, procs, screen, workdir, xc)
        for number, (kind, target) in enumerate(schedule(rng, kinds, runs), 1):
            outcome = one_fault(args, procs, screen, workdir, xc, rng, kind, target, writing_s)
            outcomes.append(outcome)
            latency = "-" if outcome["latency"] is None else f"{outcome['latency'] * 1000:.0f} ms"
            log(f"run {number:2d}: {kind:7s} aimed at {target:8s} +{outcome['offset'] * 1000:5.0f} ms, hit "
                f"{outcome['hit']} ({outcome['screen']}); exit {outcome['code']} after {latency}; "
                f"file {'complete' if outcome['file'] and not outcome['problems'] else outcome['file'] or 'none'}"
                + ("; PROBLEM: " + "; ".join(outcome["problems"]) if outcome["problems"] else ""))
    finally:
        xc.close()

    log("exit latency after the fault (ms): median / max / runs")
    for kind in kinds:
        got = [o["latency"] * 1000 for o in outcomes if o["kind"] == kind and o["latency"] is not None]
        if got:
            log(f"  {kind:8s} {statistics.median(got):6.0f} / {max(got):6.0f} / {len(got)}")
    hits = {phase: sum(1 for o in outcomes if o["hit"] == phase) for phase in PHASES}
    log("phases hit: " + ", ".join(f"{phase} {count}" for phase, count in hits.items()))
    failed = [(i + 1, o) for i, o in enumerate(outcomes) if o["problems"]]
    expect(not failed, f"{len(failed)} of {len(outcomes)} runs went wrong:\n" + "\n".join(
        f"  run {n}: {o['kind']} at {o['hit']}: {'; '.join(o['problems'])}" for n, o in failed))
    missed = [phase for phase, count in hits.items() if count == 0]
    if runs >= DEFAULT_RUNS:
        expect(not missed, f"no fault hit {', '.join(missed)} (seed {seed})")


# ---------------------------------------------------------------- the burst case

BURST_TRIALS = 8
BURST_BLANK_MS, BURST_FIX_MS = 60, 60
BURST_KEYS, BURST_SECONDS = 1000, 1.0
# Keys come in runs of one side, so that the side of a trial's answer says which keys it can be
# from; a key is taken as in flight for up to KEY_LAG after it was sent.
SIDE_RUN = 100
KEY_LAG = 0.05


def case_burst(args, procs, screen, workdir):
    seed = int(os.environ.get("RTP_FAULTS_SEED", DEFAULT_SEED))
    rng = random.Random(seed)
    log(f"seed {seed} (RTP_FAULTS_SEED)")
    d.write_screen_images(workdir)
    stimuli = STIMULI[:BURST_TRIALS]
    for i, rgb in enumerate(stimuli, 1):
        d.write_bmp(os.path.join(workdir, f"s{i}.bmp"), d.IMAGE_W, d.IMAGE_H, rgb)
    d.write_setup(workdir, d.screen_setup_lines() + [
        f"imageGroup S s%d.bmp 1 {BURST_TRIALS} L burst", "label burst", "shuffle 0", "repeat 1",
        f"blankms {BURST_BLANK_MS}", f"fixms {BURST_FIX_MS}", "limitms 0"])
    keys = []
    while len(keys) < BURST_KEYS:
        side = rng.choice((d.LEFT_KEYS, d.RIGHT_KEYS))
        keys += [rng.choice(side) for _ in range(SIDE_RUN)]
    keys = keys[:BURST_KEYS]
    expect("Escape" not in keys, "the burst must not hold Escape")

    xc = XClient(screen.display)
    program = Run(procs, screen, args, workdir)
    sent = []  # (time, side)
    try:
        watch = Watch(screen, stimuli)
        watch.until("the title", lambda: watch.current == "title", program, d.START_TIMEOUT)
        find_window(screen, program)
        xc.tap("f")
        begin = time.monotonic()
        step = BURST_SECONDS / BURST_KEYS
        # One key a millisecond, the screen read once between keys: reading it more often takes the
        # processor time that the Windows program under Wine needs to keep up with the keys.
        for i, key in enumerate(keys):
            xc.tap(key, sync=False)
            sent.append((time.monotonic(), 0 if key in d.LEFT_KEYS else 1))
            watch.poll()
            left = begin + (i + 1) * step - time.monotonic()
            if left > 0:
                time.sleep(left)
        span = time.monotonic() - begin
        log(f"{len(keys)} keys sent in {span:.3f} s; screens so far: {watch.count('blank')} blanks")
        expect(span < BURST_SECONDS * 1.5, f"the burst took {span:.2f} s")
        # Trials the burst did not reach are answered one key at a time.
        while watch.current != "end":
            if watch.current.startswith("s"):
                key = rng.choice(d.LEFT_KEYS + d.RIGHT_KEYS)
                xc.tap(key, sync=False)
                sent.append((time.monotonic(), 0 if key in d.LEFT_KEYS else 1))
            moment = time.monotonic() + 0.005
            watch.until("the end screen", lambda: watch.current == "end" or time.monotonic() >= moment, program)
            if time.monotonic() - begin > d.STEP_TIMEOUT:
                raise Failure("the run did not reach its end screen")
        watch.until("the end screen", lambda: watch.current == "end", program)
        ended = program.wait_end(d.STEP_TIMEOUT)
        expect(ended is not None, "the program did not end after the run")
        expect(program.proc.returncode == 0, f"exit code {program.proc.returncode}")
    finally:
        xc.close()
        program.finish()

    rows = d.read_result(workdir)
    parsed = d.trial_rows(rows, "num,burst,ans(L:0 R:1),rt", BURST_TRIALS)
    changes = [(at, name) for at, name in watch.changes if at >= begin]
    log("screens (ms from the burst): " + " ".join(f"{name}@{(at - begin) * 1000:.0f}" for at, name in changes))
    # A stimulus lasts only until the next key, a millisecond or two, and a busy machine may keep
    # the driver from seeing one; the fixation before it and the screen after it are always seen.
    # So trial k's stimulus is on between the end of the k-th fixation and the next blank or end.
    spans, shown = [], []
    for k, (at, name) in enumerate(changes):
        if name.startswith("s"):
            shown.append(name)
        if name == "fixation":
            onset = changes[k + 1][0] if k + 1 < len(changes) else time.monotonic()
            offset = next((t for t, later in changes[k + 1:] if later in ("blank", "end")), time.monotonic())
            spans.append((onset, offset))
    expect(len(spans) == BURST_TRIALS, f"{len(spans)} fixation screens seen for {BURST_TRIALS} trials")
    expect(shown == sorted(set(shown), key=lambda name: int(name[1:])),
           f"stimuli seen in the order {shown} (one repeated or out of order)")
    for i, (n, condition, answer, rt) in enumerate(parsed):
        line = i + 2
        expect(n == i + 1, f"line {line}: number {n}, expected {i + 1}")
        expect(condition == "burst", f"line {line}: condition {condition!r}")
        expect(answer in (0, 1), f"line {line}: answer {answer} with limitms 0")
        expect(rt < 60000, f"line {line}: reaction time {rt} ms (a wrapped clock difference?)")
        onset, offset = spans[i]
        # The rt is stamped while the stimulus is on (paint and poll latency aside); a key kept from
        # the blank or fixation would make it negative, which wraps to about 4.29e9.
        expect(rt <= (offset - onset) * 1000 + 25, f"line {line}: reaction time {rt} ms, but stimulus {n} was "
               f"on for {(offset - onset) * 1000:.1f} ms")
        # The answer is the side of a key sent while the stimulus was on (or just before, still in flight).
        sides = {side for at, side in sent if onset - KEY_LAG <= at <= offset}
        expect(answer in sides, f"line {line}: answer {answer}, but the keys sent while stimulus {n} was on "
               f"were of sides {sorted(sides)}")
    # Keys went on through every blank and fixation; none may have shortened them. The margin is
    # for the driver's view: under Wine a frame reaches the X server a few ms after its stamp.
    # Longer is not a fault of the run (durations count from the paint); it is logged: under Wine
    # on a busy machine a flood of keys holds back the paint, which waits for an empty input queue.
    longest = 0.0
    for (at, name), (until, _) in zip(changes, changes[1:]):
        asked = {"blank": BURST_BLANK_MS, "fixation": BURST_FIX_MS}.get(name)
        if asked is not None:
            expect((until - at) * 1000 >= asked - 20, f"a {name} screen lasted {(until - at) * 1000:.1f} ms, "
                   f"asked {asked} ms")
            longest = max(longest, (until - at) * 1000 - asked)
    log(f"longest blank or fixation seen: {longest:.1f} ms over the duration asked")
    log("result file: " + " | ".join(rows))


CASES = {"faults": case_faults, "burst": case_burst}

if __name__ == "__main__":
    sys.exit(d.main(CASES))
