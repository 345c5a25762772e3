#!/usr/bin/env python3
# Runs the built program end to end on a private X server: writes a setup and images, presses keys, checks the outcome.
"""End-to-end checks of rtpresenter (native or under Wine).

Each case gets a scratch working directory with a generated setup.txt and solid-colour BMP
images, a private Xvfb whose screen is memory-mapped through -fbdir (so the driver can see
which screen is on), and the program started in that directory. Keys go in through XTEST
(xdotool key) after the program's window has the input focus.

Usage: e2e_driver.py --program PATH --runner native|wine [--wine-run PATH] CASE
       e2e_driver.py --program PATH --sample DIR --shots DIR [--quiet] sample
       e2e_driver.py --summary RESULT_FILE
"""

import argparse
import ctypes
import mmap
import os
import random
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The private display's size, whatever display the session has (the sample case takes 1920x1080).
SCREEN_W, SCREEN_H = 800, 600
IMAGE_W, IMAGE_H = 200, 150
# Generous: the machine may be busy, and Wine's first window takes a while.
START_TIMEOUT = 90.0
STEP_TIMEOUT = 30.0

BACKGROUND = (40, 40, 40)
TITLE = (220, 30, 30)
BLANK = (250, 250, 250)
FIXATION = (30, 30, 220)

LEFT_KEYS = ("d", "f")
RIGHT_KEYS = ("j", "k")


SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
XVFB_STARTER = os.path.join(SCRIPTS, "xvfb")
WINE_SERVER = os.path.join(SCRIPTS, "wine-server")


class Failure(Exception):
    pass


QUIET = False  # --quiet: only what a case prints for the user, and failures


def log(message):
    if not QUIET:
        print(f"[{time.monotonic():10.3f}] {message}", flush=True)


# ---------------------------------------------------------------- images and setup

def write_bmp(path, width, height, rgb):
    """A 24-bit bottom-up BMP of one solid colour."""
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + pixels)


def write_setup(workdir, lines):
    with open(os.path.join(workdir, "setup.txt"), "wb") as out:
        out.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


def write_screen_images(workdir):
    write_bmp(os.path.join(workdir, "title.bmp"), IMAGE_W, IMAGE_H, TITLE)
    write_bmp(os.path.join(workdir, "blank.bmp"), IMAGE_W, IMAGE_H, BLANK)
    write_bmp(os.path.join(workdir, "fix.bmp"), IMAGE_W, IMAGE_H, FIXATION)


def screen_setup_lines():
    return [
        "topImage title.bmp",
        "blankImage blank.bmp",
        "fixImage fix.bmp",
        "bgColor %d %d %d" % BACKGROUND,
        "imageSize %d %d" % (IMAGE_W, IMAGE_H),
    ]


def write_png(path, width, height, rows):
    """An 8-bit RGB PNG from its rows, each a filter byte followed by width * 3 bytes."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def read_png(path):
    """An 8-bit non-interlaced PNG as (width, height, pixel), pixel(x, y) giving (r, g, b), or None
    where the pixel is translucent; None for any other file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    at, header, palette, idat = 8, None, b"", []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR" and length == 13:
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        return None
    width, height, depth, colour, _, _, interlace = header
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if depth != 8 or interlace or bpp is None:
        return None
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error:
        return None
    stride = width * bpp
    if len(raw) < height * (stride + 1):
        return None
    rows, prior = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prior))
        elif kind == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prior[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a, b = (line[i - bpp], prior[i]) if i >= bpp else (0, prior[i])
                c = prior[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            return None
        rows.append(line)
        prior = line

    def pixel(x, y):
        v = rows[y][x * bpp:(x + 1) * bpp]
        if colour == 3:
            return tuple(palette[v[0] * 3:v[0] * 3 + 3]) if v[0] * 3 + 3 <= len(palette) else None
        if colour in (4, 6) and v[-1] != 255:
            return None
        return (v[0], v[0], v[0]) if colour in (0, 4) else (v[0], v[1], v[2])
    return width, height, pixel


# ---------------------------------------------------------------- processes

def _die_with_parent():
    # A driver killed by ctest's timeout must not leave its X server or program behind.
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass


class Processes:
    """Everything the driver starts, ended in reverse order on every exit path."""

    def __init__(self):
        self.items = []  # (name, Popen, group, seconds to wait for a natural end)

    def start(self, name, argv, group=False, linger=0.0, die_with_driver=True, **kwargs):
        proc = subprocess.Popen(argv, preexec_fn=_die_with_parent if die_with_driver else None,
                                start_new_session=group, **kwargs)
        self.items.append((name, proc, group, linger))
        return proc

    def stop_all(self):
        for name, proc, group, linger in reversed(self.items):
            _terminate(name, proc, group, linger, 3.0)


def _terminate(name, proc, group, linger, grace):
    if linger > 0:
        try:
            proc.wait(linger)
        except subprocess.TimeoutExpired:
            log(f"{name} still running after {linger} s")
    if proc.poll() is None:
        _signal(proc, group, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            log(f"{name} did not end on SIGTERM; killing it")
            _signal(proc, group, signal.SIGKILL)
            proc.wait(10)
    elif group:
        # The leader is gone; children it left in its group still get the signal.
        _signal(proc, group, signal.SIGKILL)


def _signal(proc, group, sig):
    try:
        if group:
            os.killpg(proc.pid, sig)
        else:
            proc.send_signal(sig)
    except (ProcessLookupError, PermissionError):
        pass


class Screen:
    """A private Xvfb and a view of its framebuffer."""

    def __init__(self, procs, scratch, options=()):
        self.fbdir = os.path.join(scratch, "fb")
        os.mkdir(self.fbdir)
        # The project's one Xvfb starter: it prints the display once the server is ready, says why on
        # stderr when it is not, and the server lives exactly as long as it does. `options` are more
        # of its options (a vblank rate, no Present).
        self.proc = procs.start("Xvfb", ["bash", XVFB_STARTER, "--size", f"{SCREEN_W}x{SCREEN_H}x24",
                                         "--fbdir", self.fbdir, *options],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        self.proc.stdout.close()
        if not line.startswith(":"):
            raise Failure("Xvfb did not start (its log is above)")
        self.display = line
        self.env = dict(os.environ, DISPLAY=self.display)
        self._map()

    def _map(self):
        path = os.path.join(self.fbdir, "Xvfb_screen0")
        with open(path, "rb") as f:
            self.mm = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        header_size = struct.unpack(">I", self.mm[:4])[0]
        endian = ">" if header_size < 4096 else "<"
        fields = struct.unpack(endian + "25I", self.mm[:100])
        header_size, bpp, self.stride, ncolors = fields[0], fields[11], fields[12], fields[19]
        self.pixel_byte_order = fields[7]  # 0: LSBFirst
        if bpp != 32:
            raise Failure(f"unexpected framebuffer depth {bpp}")
        self.offset = header_size + ncolors * 12

    def pixel(self, x, y):
        at = self.offset + y * self.stride + x * 4
        b0, b1, b2, b3 = self.mm[at:at + 4]
        if self.pixel_byte_order == 0:
            return (b2, b1, b0)
        return (b1, b2, b3)

    def centre(self):
        return self.pixel(SCREEN_W // 2, SCREEN_H // 2)

    def snapshot(self):
        """A copy of the whole screen as it is now (a few milliseconds; encoding it takes longer)."""
        return bytes(self.mm[self.offset:self.offset + self.stride * SCREEN_H])

    def save_png(self, path, snapshot):
        """Writes a snapshot as an RGB PNG."""
        # Where red, green and blue sit in each 32-bit pixel.
        channels = (2, 1, 0) if self.pixel_byte_order == 0 else (1, 2, 3)
        rows = []
        for y in range(SCREEN_H):
            line = snapshot[y * self.stride:y * self.stride + SCREEN_W * 4]
            rgb = bytearray(SCREEN_W * 3)
            for i, at in enumerate(channels):
                rgb[i::3] = line[at::4]
            rows.append(b"\0" + rgb)  # filter type 0 (none) on every row
        write_png(path, SCREEN_W, SCREEN_H, b"".join(rows))

    def x(self, *argv, check=True, timeout=30):
        return subprocess.run(list(argv), env=self.env, check=check, capture_output=True, timeout=timeout)


def near(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def colour_name(rgb, palette):
    for name, value in palette.items():
        if near(rgb, value):
            return name
    return str(rgb)


def wine_command(*argv):
    """argv run in the project's Wine environment (prefix, locale, quiet)."""
    return ["bash", os.path.join(SCRIPTS, "wine-env"), *argv]


def wine_session(procs, screen):
    """The prefix's Wine server for the programs on this screen, ended with the driver's processes.

    Ends whatever an earlier run left on the prefix first (scripts/wine-server): a server whose
    desktop is on another display would never show this run's windows. Once per screen; every
    Windows program of the run then goes through screen.env, which names the server's display.
    """
    if "RTP_WINE_SESSION" in screen.env:
        return
    # Its standard input is ours: should the driver be killed, it sees the pipe close and ends Wine.
    proc = procs.start("wine-server", ["bash", WINE_SERVER], die_with_driver=False, env=screen.env,
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = proc.stdout.readline().decode().strip()
    proc.stdout.close()
    if line != screen.display:
        raise Failure("the Wine server did not start (its message is above)")
    screen.env["RTP_WINE_SESSION"] = line
    log(f"Wine server for {screen.display} (helper pid {proc.pid})")


# What a sanitizer build prints when it finds a fault; such a run fails whatever its exit code.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer")


def check_sanitizer_output(output):
    for marker in SANITIZER_MARKERS:
        at = output.find(marker)
        if at >= 0:
            raise Failure("sanitizer report:\n" + output[max(0, at - 200):at + 3000])


class Program:
    """The program started in `workdir`; `wrapper` is a command it runs under (setpriv, or
    prlimit --as=... for a memory limit)."""

    def __init__(self, procs, screen, args, workdir, log_path=None, extra_env=None, wrapper=()):
        self.procs, self.screen = procs, screen
        # Beside the working directory, which a case may remove.
        self.out_path = log_path or os.path.join(os.path.dirname(os.path.abspath(workdir)), "program.log")
        if args.runner == "wine":
            wine_session(procs, screen)
        env = dict(screen.env)
        if args.runner == "wine":
            argv = [*wrapper, args.wine_run, args.program]
        else:
            argv = [*wrapper, args.program]
            env.pop("SDL_VIDEODRIVER", None)
        env.update(extra_env or {})
        if "LD_PRELOAD" in env:
            # A sanitizer build insists on its runtime coming first; the preloaded tool has none.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        with open(self.out_path, "wb") as out:
            # Output to a file, not a pipe: Wine helpers that outlive the program would hold a pipe open.
            self.proc = procs.start("program", argv, group=True, cwd=workdir, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.window = None
        log(f"started {' '.join(argv)} (pid {self.proc.pid}) on {screen.display}")

    def output(self):
        try:
            return open(self.out_path, errors="replace").read()
        except OSError:
            return ""

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"program still running after {timeout} s") from None
        check_sanitizer_output(self.output())
        return code


# ---------------------------------------------------------------- windows and keys

def top_windows(screen):
    """(id, name) of the mapped children of the root window, topmost last."""
    text = screen.x("xwininfo", "-root", "-children").stdout.decode("utf-8", "replace")
    windows = []
    for line in text.splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)):', line)
        if m:
            windows.append((m.group(1), m.group(2) or ""))
    mapped = []
    for wid, name in windows:
        info = screen.x("xwininfo", "-id", wid, check=False).stdout.decode("utf-8", "replace")
        if "IsViewable" in info:
            mapped.append((wid, name))
    return mapped


def wait_for(what, condition, timeout, program=None, interval=0.005):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if program is not None and not program.alive():
            raise Failure(f"program ended (exit code {program.proc.returncode}) while waiting for {what}\n"
                          + program.output())
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def wait_for_colour(screen, program, name, rgb, timeout=STEP_TIMEOUT):
    return wait_for(f"the {name} screen (centre {rgb})", lambda: near(screen.centre(), rgb), timeout, program)


def focus(screen, wid):
    screen.x("xdotool", "windowfocus", "--sync", wid, check=False, timeout=10)


def press(screen, key):
    screen.x("xdotool", "key", "--clearmodifiers", key)


def answer(screen, program, key, stimulus):
    """Presses a key until the stimulus goes: the program takes responses only once it has armed
    the key slot, a moment after the stimulus is on the screen."""
    for _ in range(5):
        time.sleep(0.2)
        press(screen, key)
        try:
            wait_for("the end of the stimulus", lambda: not near(screen.centre(), stimulus), 3.0, program)
            return
        except Failure:
            log(f"stimulus still on after key {key}; pressing it again")
    raise Failure(f"the stimulus stayed on through five presses of {key}")


def press_escape(screen, program):
    """Presses Escape and waits for the program to end: its exit code and how many seconds that took."""
    sent = time.monotonic()
    press(screen, "Escape")
    code = program.wait_exit(STEP_TIMEOUT)
    return code, time.monotonic() - sent


def find_main_window(screen, program):
    def lookup():
        for wid, name in top_windows(screen):
            if name == "Sample Program":
                return wid
        return None
    program.window = wait_for("the program's window", lookup, START_TIMEOUT, program, interval=0.2)
    return program.window


def start_run(screen, program, probe=None):
    """Waits for the title, gives the window the keyboard and presses a start key."""
    x, y = probe or (SCREEN_W // 2, SCREEN_H // 2)
    wait_for(f"the title screen ({TITLE} at {x},{y})", lambda: near(screen.pixel(x, y), TITLE), START_TIMEOUT,
             program)
    focus(screen, find_main_window(screen, program))
    log("title is on; pressing the start key")
    press(screen, "f")


# ---------------------------------------------------------------- results

RESULT_NAME = re.compile(r"^result\d{8}_\d{4}_\d{2}\.csv$")


def result_files(workdir):
    """The run's output files: result files and timing logs."""
    return sorted(n for n in os.listdir(workdir) if n.startswith("result") or n.startswith("timing"))


def read_lines(path):
    """The lines of a file every line of which ends with CR LF."""
    data = open(path, "rb").read()
    if not data.endswith(b"\r\n"):
        raise Failure(f"{os.path.basename(path)} does not end with CR LF: {data!r}")
    lines = data[:-2].split(b"\r\n")
    if any(b"\n" in line or b"\r" in line for line in lines):
        raise Failure(f"{os.path.basename(path)} has a line end other than CR LF: {data!r}")
    return [line.decode("ascii") for line in lines]


def read_result(workdir, name=None, timing_log=False):
    """The result file's lines (of `name`, or of the one result file there); with timing_log, also
    the timing log's, which must stand beside it."""
    names = [name] if name else result_files(workdir)
    results = [n for n in names if RESULT_NAME.match(n)]
    if len(results) != 1 or len(names) != (2 if timing_log else 1):
        raise Failure(f"expected one result file named result<date>_<hhmm>_<ss>.csv"
                      f"{' and its timing log' if timing_log else ''}, found {names}")
    rows = read_lines(os.path.join(workdir, results[0]))
    if not timing_log:
        return rows
    log_name = "timing" + results[0][len("result"):]
    expect(log_name in names, f"the timing log is not named after the result file: {names}")
    return rows, read_lines(os.path.join(workdir, log_name))


def expect(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- cases

GROUP_A = [(0, 200, 0), (0, 140, 0)]          # images a1, a2: "left" group, top line
GROUP_B = [(230, 200, 0), (160, 130, 0), (200, 100, 0)]  # images b1..b3: bottom line


def write_two_groups(workdir):
    for n, rgb in enumerate(GROUP_A, 1):
        write_bmp(os.path.join(workdir, f"a{n}.bmp"), IMAGE_W, IMAGE_H, rgb)
    for n, rgb in enumerate(GROUP_B, 1):
        write_bmp(os.path.join(workdir, f"b{n:02d}.bmp"), IMAGE_W, IMAGE_H, rgb)
    # The bottom-most group line fills the trial table first.
    return ["imageGroup A a%d.bmp 1 2 L condA", "imageGroup B b%02d.bmp 1 3 R condB"]


def expected_order(repeat):
    block = [("condB", rgb) for rgb in GROUP_B] + [("condA", rgb) for rgb in GROUP_A]
    return block * repeat


def trial_rows(rows, header, count):
    """Checks the header and the number of lines; returns each line as (n, condition, answer, rt)."""
    expect(rows[0] == header, f"header {rows[0]!r}")
    expect(len(rows) == 1 + count, f"{len(rows) - 1} trial lines, expected {count}: {rows}")
    parsed = []
    for row in rows[1:]:
        m = re.fullmatch(r"(\d+),([^,]*),(-?\d+),(\d+),", row)
        expect(m, f"trial line {row!r} is not n,condition,answer,rt,")
        parsed.append((int(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4))))
    return parsed


def case_complete(args, procs, screen, workdir):
    write_screen_images(workdir)
    lines = screen_setup_lines() + write_two_groups(workdir) + [
        "label side", "repeat 2", "shuffle 0", "blankms 150", "fixms 100 250 400", "limitms 0"]
    write_setup(workdir, lines)
    order = expected_order(2)
    program = Program(procs, screen, args, workdir)
    start_run(screen, program)

    keys = ["d", "j", "f", "k", "j", "d", "k", "f", "d", "j"]
    # At least 0.1 s: a key that comes before the program has armed its response slot is not taken.
    delays = [0.1, 0.3, 0.15, 0.6, 0.1, 0.4, 0.2, 0.12, 0.5, 0.25]
    palette = {"title": TITLE, "blank": BLANK, "fixation": FIXATION, "background": BACKGROUND}
    waited = []
    for i, (condition, rgb) in enumerate(order):
        wait_for(f"the stimulus of trial {i + 1}", lambda: not near(screen.centre(), BLANK)
                 and not near(screen.centre(), FIXATION) and not near(screen.centre(), TITLE),
                 STEP_TIMEOUT, program, interval=0.002)
        seen = screen.centre()
        expect(near(seen, rgb), f"trial {i + 1}: expected the stimulus {rgb} ({condition}), "
               f"the screen shows {colour_name(seen, palette)}")
        shown_at = time.monotonic()
        time.sleep(delays[i])
        before_key = time.monotonic()
        press(screen, keys[i])
        after_key = time.monotonic()
        waited.append((before_key - shown_at, after_key - shown_at))
        log(f"trial {i + 1}: {condition} shown, key {keys[i]} after {before_key - shown_at:.3f} s")
        # The key ends the stimulus: the blank of the next trial or the end screen follows.
        wait_for(f"the end of stimulus {i + 1}", lambda: not near(screen.centre(), rgb), STEP_TIMEOUT, program,
                 interval=0.002)

    code = program.wait_exit(STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows = read_result(workdir)
    for i, (n, condition, answer, rt) in enumerate(trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))):
        expect(n == i + 1, f"line {i + 2}: number {n}, expected {i + 1}")
        expect(condition == order[i][0], f"line {i + 2}: condition {condition!r}, expected {order[i][0]!r}")
        want = 0 if keys[i] in LEFT_KEYS else 1
        expect(answer == want, f"line {i + 2}: answer {answer} for key {keys[i]}, expected {want}")
        low, high = waited[i]
        # The stimulus was painted before the driver saw it and the key is stamped after it was sent,
        # so the time is at least the wait; the upper bound only rules out nonsense.
        expect(rt <= 5000, f"line {i + 2}: reaction time {rt} ms is implausible")
        expect(rt >= low * 1000 - 20, f"line {i + 2}: reaction time {rt} ms, but the key came "
               f"{low * 1000:.0f} ms after the stimulus was seen")
        expect(rt <= high * 1000 + 3000, f"line {i + 2}: reaction time {rt} ms, but the key was sent "
               f"within {high * 1000:.0f} ms of the stimulus")
    log("result file: " + " | ".join(rows))


TIMING_HEADER = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms"


def check_timing_log(log, trials, asked):
    """The log of a complete run against its result lines: one line per screen in the order shown,
    onsets increasing from the first blank, durations and keys consistent with the result file.
    `asked` gives the (blank, fixation list, limit) of the setup."""
    expect(log[0] == TIMING_HEADER, f"timing log header {log[0]!r}")
    names = ["title"] + ["blank", "fixation", "stimulus"] * len(trials) + ["end"]
    expect(len(log) == 1 + len(names), f"{len(log) - 1} timing lines for {len(names)} screens")
    rows = [line.split(",") for line in log[1:]]
    expect(all(len(row) == 10 for row in rows), f"a timing line without 10 fields: {log}")
    blank_ms, fix_list, limit_ms = asked
    onsets = []
    for s, (row, name) in enumerate(zip(rows, names)):
        trial = 0 if name in ("title", "end") else (s - 1) // 3 + 1
        expect(row[0] == str(trial) and row[1] == name, f"timing line {s + 2}: {row[:2]}, expected {trial},{name}")
        onsets.append(int(row[3]))
        expect(int(row[6]) >= 0, f"timing line {s + 2}: the onset precedes its request")
        if name == "blank":
            expect(row[2] == str(blank_ms), f"timing line {s + 2}: asked {row[2]}")
        if name == "fixation":
            expect(int(row[2]) in fix_list, f"timing line {s + 2}: asked {row[2]}")
        if name in ("blank", "fixation"):
            expect(int(row[5]) == int(row[4]) - int(row[2]) * 1000, f"timing line {s + 2}: error_us {row[5]}")
            # A screen stands at least as long as asked, give or take the whole-millisecond clock.
            expect(int(row[5]) > -1000, f"timing line {s + 2}: the screen stood {row[4]} us for {row[2]} ms")
        if name == "stimulus":
            _, _, answer, rt = trials[trial - 1]
            expect(row[2] == str(limit_ms), f"timing line {s + 2}: asked {row[2]}")
            expect(row[8:] == [str(answer), str(rt)], f"timing line {s + 2}: {row[8:]}, the result file "
                   f"says {answer},{rt}")
            if answer >= 0:
                key_ms = int(row[7]) / 1000
                expect(abs(key_ms - rt) < 1, f"timing line {s + 2}: key after {key_ms} ms, rt {rt} ms")
            else:
                expect(row[7] == "", f"timing line {s + 2}: a key time without a key")
        else:
            expect(row[7:] == ["", "", ""], f"timing line {s + 2}: key fields {row[7:]}")
    expect(onsets[1] == 0 and onsets[0] < 0, f"onsets do not count from the first blank: {onsets[:2]}")
    expect(all(a < b for a, b in zip(onsets, onsets[1:])), f"onsets do not increase: {onsets}")
    for s, row in enumerate(rows[:-1]):
        expect(int(row[4]) == onsets[s + 1] - onsets[s], f"timing line {s + 2}: shown_us {row[4]}")
    expect(rows[-1][4] == "", "the end screen has a duration")


def case_timing_log(args, procs, screen, workdir):
    """A run with the timing log on writes it beside the result file, and they agree."""
    write_screen_images(workdir)
    lines = screen_setup_lines() + write_two_groups(workdir) + [
        "timingLog 1", "label side", "repeat 1", "shuffle 0", "blankms 150", "fixms 100 250", "limitms 0"]
    write_setup(workdir, lines)
    order = expected_order(1)
    program = Program(procs, screen, args, workdir)
    start_run(screen, program)
    keys = ["d", "j", "f", "k", "j"]
    for i, (condition, rgb) in enumerate(order):
        wait_for(f"the stimulus of trial {i + 1}", lambda: near(screen.centre(), rgb), STEP_TIMEOUT, program,
                 interval=0.002)
        answer(screen, program, keys[i], rgb)
    code = program.wait_exit(STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows, timing = read_result(workdir, timing_log=True)
    trials = trial_rows(rows, "num,side,ans(L:0 R:1),rt", len(order))
    check_timing_log(timing, trials, (150, (100, 250), 0))
    log("timing log: " + " | ".join(timing))


def case_limit(args, procs, screen, workdir):
    write_screen_images(workdir)
    lines = screen_setup_lines() + write_two_groups(workdir) + [
        "label lim", "repeat 1", "shuffle 0", "blankms 100", "fixms 100", "limitms 300"]
    write_setup(workdir, lines)
    order = expected_order(1)
    program = Program(procs, screen, args, workdir)
    start_run(screen, program)
    code = program.wait_exit(STEP_TIMEOUT * 2)
    expect(code == 0, f"exit code {code}")
    rows = read_result(workdir)
    for i, (n, condition, answer, rt) in enumerate(trial_rows(rows, "num,lim,ans(L:0 R:1),rt", len(order))):
        expect(n == i + 1 and condition == order[i][0], f"line {i + 2}: {rows[i + 1]!r}")
        expect(answer == -1, f"line {i + 2}: answer {answer} without a key, expected -1")
        expect(300 <= rt <= 2300, f"line {i + 2}: reaction time {rt} ms with limitms 300")
    log("result file: " + " | ".join(rows))


def case_escape(args, procs, screen, workdir):
    write_screen_images(workdir)
    lines = screen_setup_lines() + write_two_groups(workdir) + [
        "repeat 3", "shuffle 0", "blankms 2000", "fixms 100", "limitms 0", "timingLog 1"]
    write_setup(workdir, lines)
    program = Program(procs, screen, args, workdir)
    start_run(screen, program)
    # Answer the first trial, then leave during the second one's stimulus: neither the result
    # file nor the timing log may appear.
    wait_for_colour(screen, program, "first stimulus", GROUP_B[0])
    answer(screen, program, "j", GROUP_B[0])
    wait_for_colour(screen, program, "second stimulus", GROUP_B[1])
    time.sleep(0.2)
    sent = time.monotonic()
    press(screen, "Escape")
    code = program.wait_exit(STEP_TIMEOUT)
    gone = time.monotonic() - sent
    log(f"process gone {gone:.3f} s after Escape")
    expect(code == 0, f"exit code {code}")
    # It takes tens of milliseconds; the bound leaves room for a loaded machine. A run that ignored
    # Escape until the stimulus ends would never end here (no limit), and blankms 2000 makes the
    # end-of-run wait far longer than the bound.
    expect(gone <= 2.0, f"the process took {gone:.2f} s to end after Escape")
    expect(result_files(workdir) == [], f"an abandoned run wrote {result_files(workdir)}")
    journals = [name for name in os.listdir(workdir) if name.startswith("rtpresenter-")]
    expect(journals == [], f"an abandoned run left {journals}")


def boxes(screen, program):
    # A box can be mapped a moment before its caption is set: until then it is not counted.
    return [(wid, name) for wid, name in top_windows(screen) if name and name != "Sample Program"]


def dismiss_box(screen, program, caption, number):
    found = wait_for(f"message box {number} (caption {caption!r})", lambda: boxes(screen, program),
                     START_TIMEOUT if number == 1 else STEP_TIMEOUT, program, interval=0.1)
    expect(len(found) == 1, f"expected one message box, found {found}")
    box = found[0]
    log(f"box {number}: {box[1]!r} ({box[0]})")
    expect(box[1] == caption, f"message box {number} has caption {box[1]!r}, expected {caption!r}")
    # The next box may reuse the window id, so the box counts as gone once that id shows another
    # caption or none. Boxes with the same caption never follow each other, so a Return repeated
    # after a lost key press cannot dismiss an unseen box.
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        focus(screen, box[0])
        press(screen, "Return")
        try:
            wait_for(f"message box {number} to close", lambda: box not in top_windows(screen), 5.0, interval=0.05)
            return
        except Failure:
            expect(time.monotonic() < deadline, f"message box {number} did not close on Return")
            log(f"box {number} still open; pressing Return again")


def case_no_setup(args, procs, screen, workdir):
    program = Program(procs, screen, args, workdir)
    for number, caption in enumerate(["error", "エラー", "error"], 1):
        dismiss_box(screen, program, caption, number)
    code = program.wait_exit(STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    leftover = sorted(os.listdir(workdir))
    expect(leftover == [], f"the program left files: {leftover}")


def case_no_group(args, procs, screen, workdir):
    write_screen_images(workdir)
    # Lines that look like group lines but are not accepted: too few tokens, wrong case.
    lines = screen_setup_lines() + ["label none", "imageGroup A a%d.bmp 1 2", "imagegroup A a%d.bmp 1 2 L x",
                                    "blankms 100", "fixms 100"]
    write_setup(workdir, lines)
    program = Program(procs, screen, args, workdir)
    dismiss_box(screen, program, "error", 1)
    # Without an accepted group line there is no image rectangle: images are drawn at the top left.
    start_run(screen, program, probe=(IMAGE_W // 2, IMAGE_H // 2))
    code = program.wait_exit(STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    rows = read_result(workdir)
    expect(rows == ["num,none,ans(L:0 R:1),rt"], f"expected only the header line, got {rows}")


# ---------------------------------------------------------------- the sample, with a simulated participant

SAMPLE_SHOTS = ["1-title", "2-blank", "3-fixation", "4-left", "5-right", "6-end"]


def sample_setup(workdir):
    """What the simulated participant needs of a setup.txt: the first accepted line of each of
    topImage, blankImage, fixImage and imageSize, and every group's image files with their side."""
    try:
        with open(os.path.join(workdir, "setup.txt"), "rb") as f:
            lines = f.read().split(b"\n")
    except OSError:
        raise Failure(f"no setup.txt in {workdir}") from None
    counts = {b"topImage": 2, b"blankImage": 2, b"fixImage": 2, b"imageSize": 3}
    found, groups = {}, []
    for line in lines:
        tokens = line.split()
        if not tokens:
            continue
        if counts.get(tokens[0]) == len(tokens) and tokens[0] not in found:
            found[tokens[0]] = tokens[1:]
        elif tokens[0] == b"imageGroup" and len(tokens) >= 6:
            side = {b"L": "left", b"R": "right"}.get(tokens[5][:1])
            try:
                names = [os.fsdecode(tokens[2]) % n for n in range(int(tokens[3]), int(tokens[4]) + 1)]
            except (TypeError, ValueError):
                names = []
            groups += [(name, side) for name in names]
    for key in (b"topImage", b"blankImage", b"fixImage"):
        if key not in found:
            raise Failure(f"setup.txt has no {key.decode()} line")
    return found, groups


class SampleScreens:
    """Tells the screens of a run apart by the image each shows: a grid of points over the image
    rectangle, compared with the same points of every image file of the setup."""

    def __init__(self, screen, workdir):
        self.screen = screen
        found, groups = sample_setup(workdir)
        images = {}
        for key, kind in ((b"topImage", "title"), (b"blankImage", "blank"), (b"fixImage", "fixation")):
            name = os.fsdecode(found[key][0])
            images[kind] = read_png(os.path.join(workdir, name))
            if images[kind] is None:
                raise Failure(f"{name}: the simulated participant reads only 8-bit PNG images")
        width, height = (int(v) for v in found[b"imageSize"]) if b"imageSize" in found else images["title"][:2]
        # The program centres the image rectangle on the screen (the division drops the fraction toward 0).
        left, top = int((SCREEN_W - width) / 2), int((SCREEN_H - height) / 2)
        refs = [(kind, None, images[kind]) for kind in ("title", "blank", "fixation")]
        refs += [("stimulus", side, image) for side, image in
                 ((side, read_png(os.path.join(workdir, name))) for name, side in groups) if image is not None]
        # Every 4th pixel of the rectangle on the screen, and each image's colour there.
        grid = [(x, y) for y in range(max(top, 0), min(top + height, SCREEN_H), 4)
                for x in range(max(left, 0), min(left + width, SCREEN_W), 4)]
        colours = [[pixel(x - left, y - top) if x - left < w and y - top < h else None for x, y in grid]
                   for _, _, (w, h, pixel) in refs]
        # A coarse grid, and for every two images a few of the points where they differ (a thin
        # fixation cross is missed by any coarse grid).
        chosen = set(range(0, len(grid), max(1, len(grid) // 48)))
        for a in range(len(refs)):
            for b in range(a + 1, len(refs)):
                differ = [i for i, (u, v) in enumerate(zip(colours[a], colours[b]))
                          if u is not None and v is not None and not near(u, v)]
                chosen.update(differ[::max(1, len(differ) // 8)])
        chosen = sorted(chosen)
        self.points = [grid[i] for i in chosen]
        # (kind, side, the image's colour at each point, None where it does not tell)
        self.refs = [(kind, side, [colours[r][i] for i in chosen]) for r, (kind, side, _) in enumerate(refs)]

    def look(self):
        """(kind, side, signature) of what the screen shows now; kind None for no known image."""
        seen = [self.screen.pixel(x, y) for x, y in self.points]
        for kind, side, expected in self.refs:
            if all(e is None or near(e, v) for e, v in zip(expected, seen)):
                return kind, side, seen
        return None, None, seen

    def settled(self, program, timeout):
        """The next reading that two polls a few milliseconds apart agree on (no half-copied frame)."""
        def read():
            first = self.look()
            time.sleep(0.003)
            second = self.look()
            return second if first[2] == second[2] else None
        return wait_for("a settled screen", read, timeout, program, interval=0.002)


def case_sample(args, procs, screen, workdir):
    """The sample experiment in args.sample with a simulated participant: presses the start key, then
    answers every stimulus after a few hundred milliseconds with D or J as its group's side asks
    (alternating for an image it cannot read). Saves one screenshot of each kind of screen in
    args.shots; run-sample then reports the result file."""
    def say(message):
        print(f"run-sample: {message}", flush=True)
    rundir = os.path.abspath(args.sample)
    screens = SampleScreens(screen, rundir)
    os.makedirs(args.shots, exist_ok=True)
    before = set(result_files(rundir))
    program = Program(procs, screen, args, rundir, log_path=os.path.join(os.path.dirname(workdir), "program.log"))
    shots = {}
    wait_for("the title screen", lambda: screens.look()[0] == "title", START_TIMEOUT, program)
    shots["1-title"] = screen.snapshot()
    focus(screen, find_main_window(screen, program))
    say("the title is on; the simulated participant presses F to start")
    for attempt in range(5):
        press(screen, "f")
        try:
            wait_for("the end of the title", lambda: screens.look()[0] != "title", 2.0, program)
            break
        except Failure:
            expect(attempt < 4, "the title stayed on through five presses of F")
    delays = random.Random(20240601)
    pressed = []  # the answer each key press should give, in trial order
    trial, alternate, last, previous = 0, False, None, None
    changed = time.monotonic()
    while program.alive():
        try:
            kind, side, signature = screens.settled(program, STEP_TIMEOUT)
        except Failure:
            if not program.alive():
                break
            raise
        if signature == last:
            expect(time.monotonic() - changed < STEP_TIMEOUT, f"the screen stayed the same for {STEP_TIMEOUT} s")
            time.sleep(0.002)
            continue
        last, changed = signature, time.monotonic()
        # A stimulus, or an image the participant cannot read that follows a fixation.
        is_stimulus = kind == "stimulus" or (kind is None and previous == "fixation")
        previous = "stimulus" if is_stimulus else kind
        if kind == "blank":
            shots.setdefault("2-blank", screen.snapshot())
        elif kind == "fixation":
            shots.setdefault("3-fixation", screen.snapshot())
        if not is_stimulus:
            continue
        trial += 1
        if side is None:
            side, alternate = ("right" if alternate else "left"), not alternate
        shots.setdefault("4-left" if side == "left" else "5-right", screen.snapshot())
        key = "d" if side == "left" else "j"
        delay = delays.uniform(0.3, 0.6)
        time.sleep(delay)
        press(screen, key)
        pressed.append(0 if side == "left" else 1)
        say(f"trial {trial}: {side} stimulus, {key.upper()} pressed after {delay * 1000:.0f} ms")
        try:
            wait_for("the end of the stimulus", lambda: screens.look()[2] != signature, 5.0, program)
        except Failure:
            if program.alive():
                raise
            break
        # The next trial's blank or, after the last trial, the end screen.
        time.sleep(0.05)
        shots["6-end"] = screen.snapshot()
        last, changed = None, time.monotonic()
    code = program.wait_exit(STEP_TIMEOUT)
    expect(code == 0, f"the program ended with exit code {code}")
    missing = [name for name in SAMPLE_SHOTS if name not in shots]
    expect(not missing, f"screens never seen: {', '.join(missing)}")
    for name in SAMPLE_SHOTS:
        screen.save_png(os.path.join(args.shots, name + ".png"), shots[name])
    say(f"screenshots in {os.path.abspath(args.shots)}: {', '.join(n + '.png' for n in SAMPLE_SHOTS)}")
    new = sorted(set(result_files(rundir)) - before)
    results = [name for name in new if name.startswith("result")]
    expect(len(results) == 1, f"expected one new result file, found {new}")
    say(f"results in {os.path.join(rundir, results[0])}")
    answers = [int(row.split(",")[-3]) for row in read_result(rundir, results[0])[1:]]
    expect(answers == pressed, f"the result file has the answers {answers}, but the keys pressed were {pressed}")


def result_summary(path):
    """Per condition: trials, answers left/right/none, mean and median reaction time of the answered trials."""
    with open(path, "rb") as f:
        rows = f.read().decode("utf-8", "replace").splitlines()
    if not rows:
        return "(empty result file)"
    heading = rows[0].split(",")[1] if rows[0].count(",") >= 2 else ""
    conditions = {}
    for row in rows[1:]:
        fields = row.split(",")
        if len(fields) < 5:
            continue
        # A condition text may itself hold commas: it is everything between the number and the answer.
        condition, answer, rt = ",".join(fields[1:-3]), int(fields[-3]), int(fields[-2])
        counts = conditions.setdefault(condition, {0: 0, 1: 0, -1: 0, "rt": []})
        counts[answer if answer in (0, 1) else -1] += 1
        if answer in (0, 1):
            counts["rt"].append(rt)
    width = max([len(heading or "condition")] + [len(c) for c in conditions])
    lines = [f"{heading or 'condition':<{width}}  trials  left  right  none  mean rt  median rt"]
    for condition, counts in conditions.items():
        rts = counts["rt"]
        mean = f"{statistics.mean(rts):.0f} ms" if rts else "-"
        median = f"{statistics.median(rts):.0f} ms" if rts else "-"
        lines.append(f"{condition:<{width}}  {counts[0] + counts[1] + counts[-1]:6}  {counts[0]:4}  {counts[1]:5}  "
                     f"{counts[-1]:4}  {mean:>7}  {median:>9}")
    lines.append("(reaction times of the answered trials only)")
    return "\n".join(lines)


CASES = {
    "complete": case_complete,
    "limit": case_limit,
    "escape": case_escape,
    "timing-log": case_timing_log,
    "no-setup": case_no_setup,
    "no-group": case_no_group,
    "sample": case_sample,
}


# Xvfb options a case needs (by case name); case files that need some fill it in before main.
SCREEN_OPTIONS = {}


def main(cases=None):
    """Runs one case of `cases` (this file's own by default); other case files call it with theirs."""
    cases = cases or CASES
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--runner", choices=("native", "wine"), default="native")
    parser.add_argument("--wine-run")
    parser.add_argument("--boxtext", help="the tool that reads message-box texts under Wine")
    parser.add_argument("--faults", help="the library that makes the X server's Present events misbehave")
    parser.add_argument("--sample", help="sample: the folder with setup.txt and the images; the run happens there")
    parser.add_argument("--shots", help="sample: where the screenshots go")
    parser.add_argument("--summary", metavar="RESULT_FILE", help="print a summary of a result file and exit")
    parser.add_argument("--quiet", action="store_true", help="no progress log, only what the case prints")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    parser.add_argument("case", nargs="?", choices=sorted(cases))
    args = parser.parse_args()
    if args.summary:
        print(result_summary(args.summary))
        return 0
    if not args.program or not args.case:
        parser.error("--program and a case are needed")
    if args.case == "sample" and not (args.sample and args.shots):
        parser.error("the sample case needs --sample and --shots")
    args.program = os.path.abspath(args.program)
    if args.wine_run:
        args.wine_run = os.path.abspath(args.wine_run)
    if args.boxtext:
        args.boxtext = os.path.abspath(args.boxtext)
    if args.faults:
        args.faults = os.path.abspath(args.faults)
    if args.runner == "wine" and not args.wine_run:
        parser.error("--runner wine needs --wine-run")
    for tool in ("Xvfb", "xdotool", "xwininfo"):
        if shutil.which(tool) is None:
            print(f"e2e: {tool} is not installed; skipping", file=sys.stderr)
            return SKIPPED

    global SCREEN_W, SCREEN_H, QUIET
    QUIET = args.quiet
    if args.case == "sample":
        SCREEN_W, SCREEN_H = 1920, 1080
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    scratch = tempfile.mkdtemp(prefix=f"rtp-e2e-{args.case}-")
    workdir = os.path.join(scratch, "run")
    os.mkdir(workdir)
    procs = Processes()
    ok = False
    try:
        screen = Screen(procs, scratch, SCREEN_OPTIONS.get(args.case, ()))
        log(f"case {args.case}, Xvfb {screen.display} ({SCREEN_W}x{SCREEN_H}), working directory {workdir}")
        if args.runner == "wine":
            wine_session(procs, screen)
        cases[args.case](args, procs, screen, workdir)
        ok = True
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        log_path = os.path.join(scratch, "program.log")
        if os.path.exists(log_path) and os.path.getsize(log_path):
            print("--- program output ---\n" + open(log_path, errors="replace").read(), file=sys.stderr)
    finally:
        procs.stop_all()
        if ok and not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print(f"scratch directory kept: {scratch}", file=sys.stderr)
    if ok:
        log("PASS")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
