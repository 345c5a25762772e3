#!/usr/bin/env python3
# Broken and hostile input end to end: each case checks the messages the user sees and that nothing is lost.
"""Hostile-input cases of the end-to-end driver (native or under Wine).

Every case writes its input into the scratch working directory, records every file there (name
and digest), runs the program, answers the message boxes it expects (checking caption and text),
and afterwards checks the exit code, that every file it found is still there unchanged, and that
the only new file is the result file the case expects, complete; a folder that takes no file
sends it whole to the fallback folder, which the box names.

Message texts: the Linux program also prints each message to standard error; under Wine a small
Windows tool (tools/boxtext.cpp) reads the text from the box itself.

Usage: hostile.py --program PATH --runner native|wine [--wine-run PATH --boxtext PATH] CASE
"""

import hashlib
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
from e2e_driver import Failure, expect, log  # noqa: E402

SETUP_ERROR = ("error", "設定ファイルエラーです")
DATA_ERROR = ("error", "データ準備エラーです")
TITLE_FAILED = ("エラー", "タイトル画像のロードに失敗しました")
TRIAL_FAILED = ("エラー", "試行画像のロードに失敗しました")
SAVE_FAILED = ("エラー", "結果ファイルの保存に失敗しました")


def out_of_memory(what, megabytes):
    return ("エラー", f"{what}のためのメモリ（{megabytes} MB）が足りません")

STIMULUS = (0, 200, 0)
HEADER = "num,hostile,ans(L:0 R:1),rt"


# ---------------------------------------------------------------- inputs

def run_lines(trials=1, limit=200, condition="cond", extra=()):
    """A setup that runs `trials` trials of image a1.bmp without keys (each ends at the limit)."""
    return e2e.screen_setup_lines() + list(extra) + [
        f"imageGroup A a%d.bmp 1 1 L {condition}", "label hostile", f"repeat {trials}", "shuffle 0",
        "blankms 50", "fixms 50", f"limitms {limit}"]


def write_run_images(workdir):
    e2e.write_screen_images(workdir)
    e2e.write_bmp(os.path.join(workdir, "a1.bmp"), e2e.IMAGE_W, e2e.IMAGE_H, STIMULUS)


def setup_bytes(lines):
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def write_file(workdir, name, data):
    with open(os.path.join(workdir, name), "wb") as out:
        out.write(data)


def png_bytes(width, height, rgb, rows=None):
    """A solid-colour 8-bit RGB PNG, compressed row by row (a 20000x20000 one is about 1 MB)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" + bytes(rgb) * width
    packer = zlib.compressobj(9)
    parts = [packer.compress(row) for _ in range(height if rows is None else rows)]
    parts.append(packer.flush())
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b"")


# ---------------------------------------------------------------- the file system

def snapshot(workdir):
    files = {}
    for name in os.listdir(workdir):
        path = os.path.join(workdir, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[name] = hashlib.sha256(f.read()).hexdigest()
    return files


def new_files(workdir, before):
    """Checks that every file of `before` is unchanged; returns the names of the new ones."""
    after = snapshot(workdir)
    for name, digest in before.items():
        expect(name in after, f"the run lost the file {name}")
        expect(after[name] == digest, f"the run changed the file {name}")
    return sorted(set(after) - set(before))


class Mount:
    """A small tmpfs over the working directory (needs root), unmounted when the case ends."""

    def __init__(self, workdir, size):
        self.workdir = workdir
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0777", "tmpfs", workdir],
                                capture_output=True, timeout=30)
        self.mounted = result.returncode == 0
        if not self.mounted:
            log("cannot mount a tmpfs here: " + result.stderr.decode(errors="replace").strip())

    def read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", self.workdir], check=True, capture_output=True, timeout=30)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.workdir], capture_output=True, timeout=30)


def fill_disk(workdir, leave):
    """Fills the file system of `workdir` with a file "filler", then gives `leave` bytes back."""
    filler = os.open(os.path.join(workdir, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(filler, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    os.ftruncate(filler, max(0, os.fstat(filler).st_size - leave))
    os.close(filler)
    free = os.statvfs(workdir).f_bavail * os.statvfs(workdir).f_frsize
    log(f"{free} bytes free on the working directory's file system")


class Skip(Exception):
    pass


# ---------------------------------------------------------------- messages

def box_texts(args, screen, program):
    """(caption, text) of the messages shown so far (native) or now on screen (Wine)."""
    if args.runner == "native":
        shown = []
        for line in program.output().splitlines():
            if line.startswith("rtpresenter: "):
                caption, _, text = line[len("rtpresenter: "):].partition(": ")
                shown.append((caption, text))
            elif line.startswith("  ") and shown:
                # A message's further lines, indented under its first.
                shown[-1] = (shown[-1][0], shown[-1][1] + "\n" + line[2:])
        return shown
    # Output to a file, not a pipe: a Wine helper that the tool's start brings up (the desktop or a
    # service, while the program's own start is still bringing them up) inherits its standard
    # handles and outlives it, and a pipe would then stay open until the time-out.
    with tempfile.TemporaryFile() as file:
        subprocess.run([args.wine_run, args.boxtext], env=screen.env, stdin=subprocess.DEVNULL, stdout=file,
                       stderr=subprocess.DEVNULL, timeout=60)
        file.seek(0)
        out = file.read().decode("utf-8", "replace")
    # The tool writes a text's own line ends as the two characters \\n.
    return [(caption, text.replace("\\n", "\n")) for caption, text in
            (line.rstrip("\r").split("\t", 1) for line in out.splitlines() if "\t" in line)]


def matches(seen, expected):
    """A (caption, text) shown against one expected: the text exact, or a pattern it must match whole."""
    caption, text = expected
    return seen[0] == caption and (text.fullmatch(seen[1]) is not None if isinstance(text, re.Pattern) else seen[1] == text)


def wait_for_box_texts(args, screen, program, number):
    """box_texts once box `number` has its text. Its window can be on the X screen a moment before
    Wine shows the box to other programs with its text (the tool then finds none): waited for as the
    box is."""
    def ready():
        shown = box_texts(args, screen, program)
        if args.runner == "native":
            return shown if len(shown) >= number else None
        return shown if shown and all(text for _, text in shown) else None
    return e2e.wait_for(f"the text of message box {number}", ready, e2e.STEP_TIMEOUT, program, interval=0.1)


def answer_boxes(args, screen, program, expected, first_timeout=e2e.START_TIMEOUT, at_box=None):
    """Waits for each expected message box in turn, checks its caption and text (a text may be a
    pattern it must match whole), and closes it; at_box(), if given, runs while each box is up.
    Returns the texts seen."""
    texts = []
    for number, (caption, text) in enumerate(expected, 1):
        found = e2e.wait_for(f"message box {number} ({caption}: {text})", lambda: e2e.boxes(screen, program),
                             first_timeout if number == 1 else e2e.STEP_TIMEOUT, program, interval=0.1)
        expect(len(found) == 1, f"expected one message box, found {found}")
        wid, seen_caption = found[0]
        shown = wait_for_box_texts(args, screen, program, number)
        log(f"box {number}: {seen_caption!r}, texts {shown}")
        expect(seen_caption == caption, f"message box {number} has caption {seen_caption!r}, expected {caption!r}")
        if args.runner == "native":
            expect(len(shown) == number and matches(shown[-1], (caption, text)),
                   f"message {number}: expected {(caption, text)}, the program reported {shown}")
        else:
            expect(len(shown) == 1 and matches(shown[0], (caption, text)),
                   f"message box {number}: expected {(caption, text)}, found {shown}")
        texts.append(shown[-1][1])
        if at_box:
            at_box()
        deadline = time.monotonic() + e2e.STEP_TIMEOUT
        while True:
            e2e.focus(screen, wid)
            e2e.press(screen, "Return")
            try:
                e2e.wait_for(f"message box {number} to close", lambda: found[0] not in e2e.top_windows(screen), 5.0,
                             interval=0.05)
                break
            except Failure:
                expect(time.monotonic() < deadline, f"message box {number} did not close on Return")
    return texts


def expect_no_more_boxes(screen, program, shown):
    expect(not e2e.boxes(screen, program), f"a message box after the {shown} expected ones")


def refused(args, procs, screen, workdir, expected):
    """The program shows `expected` and closes with code 0, leaving the directory as it was."""
    before = snapshot(workdir)
    program = e2e.Program(procs, screen, args, workdir)
    answer_boxes(args, screen, program, expected)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    added = new_files(workdir, before)
    expect(added == [], f"a refused run left {added}")


def completed(args, procs, screen, workdir, trials, before=None, boxes_after=(), timeout=None, at_box=None, texts=None):
    """Starts the run, waits for its end and returns the new files' names; `texts`, if given,
    receives the texts of the boxes after the run."""
    before = snapshot(workdir) if before is None else before
    program = e2e.Program(procs, screen, args, workdir)
    e2e.start_run(screen, program)
    if boxes_after:
        seen = answer_boxes(args, screen, program, boxes_after, first_timeout=timeout or e2e.STEP_TIMEOUT * 2,
                            at_box=at_box and (lambda: at_box(screen, program)))
        if texts is not None:
            texts.extend(seen)
    code = program.wait_exit(timeout or e2e.STEP_TIMEOUT * 2)
    expect(code == 0, f"exit code {code}")
    return new_files(workdir, before)


# ---------------------------------------------------------------- the fallback folder

SAVED_ELSEWHERE = "作業フォルダに保存できなかったため、次の場所に保存しました:"
IN_JOURNAL = "回答は次のジャーナルに残っています (rtpresenter-check で結果ファイルに戻せます):"
JOURNAL_NAME = re.compile(r"^rtpresenter-journal-\d{8}_\d{4}_\d{2}(_\d+)?\.txt$")


def saved_elsewhere(files=1):
    """The box that names `files` files saved outside the working directory, one a line."""
    return ("エラー", re.compile(re.escape(SAVED_ELSEWHERE) + r"(\n[^\n]+)" + "{%d}" % files))


def private_fallback(args, screen, workdir):
    """The folder the program falls back to: for the Linux program one of the case's own (its home
    is made the case's); for the Windows one the Wine user's documents. Returns its path."""
    if args.runner == "native":
        home = os.path.join(os.path.dirname(workdir), "home")
        os.makedirs(home, exist_ok=True)
        screen.env["HOME"] = home
        screen.env.pop("XDG_DATA_HOME", None)
        return os.path.join(home, ".local", "share", "rtpresenter")
    folder = wine_path(r"C:\users\%s\Documents\rtpresenter" % os.environ.get("USER", "root"))
    # The Wine user's documents are this machine's home, which other runs share: journals already
    # there are not this case's.
    OLD_JOURNALS[folder] = set(journals_in(folder))
    return folder


def wine_path(path):
    """A path of the Windows program (C:\\...) as this system's."""
    prefix = os.environ.get("RTP_WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                           "build", "wineprefix"))
    drive, _, rest = path.partition(":\\")
    return os.path.realpath(os.path.join(prefix, "drive_" + drive.lower(), *rest.split("\\")))


def named_files(args, text):
    """The files a box names on its lines after the first, as this system's paths."""
    lines = text.split("\n")[1:]
    return [line if args.runner == "native" else wine_path(line) for line in lines]


# Per shared fallback folder, the journals that were there before the case began.
OLD_JOURNALS = {}


def journals_in(folder):
    """The journals in `folder` but those another run left in a shared fallback folder."""
    old = OLD_JOURNALS.get(os.path.realpath(folder), set())
    try:
        return sorted(n for n in os.listdir(folder) if JOURNAL_NAME.match(n) and n not in old)
    except OSError:
        return []


def check_rows(rows, trials, limit=200):
    """Every trial ran to its limit without a key: n, condition, -1, at least the limit."""
    parsed = e2e.trial_rows(rows, HEADER, trials)
    for i, (n, condition, answer, rt) in enumerate(parsed):
        expect(n == i + 1 and answer == -1 and rt >= limit, f"line {i + 2}: {rows[i + 1][:80]!r}")


# ---------------------------------------------------------------- cases

def case_random_bytes(args, procs, screen, workdir):
    rng = random.Random(6)
    write_file(workdir, "setup.txt", bytes(rng.randrange(256) for _ in range(64 * 1024)))
    write_run_images(workdir)
    refused(args, procs, screen, workdir, [SETUP_ERROR, TITLE_FAILED, DATA_ERROR])


def case_large_setup(args, procs, screen, workdir):
    # 10 MB that the reader must get through: many short unknown lines, one 2 MB line, then the keys.
    filler = b"".join(b"note %07d of the filler that no key matches\r\n" % i for i in range(180000))
    filler += b"x" * (2 * 1024 * 1024) + b"\r\n"
    data = filler + setup_bytes(run_lines(trials=2))
    expect(len(data) >= 10 * 1024 * 1024, f"setup is only {len(data)} bytes")
    write_file(workdir, "setup.txt", data)
    write_run_images(workdir)
    added = completed(args, procs, screen, workdir, 2)
    expect(len(added) == 1, f"expected one result file, found {added}")
    check_rows(e2e.read_result(workdir), 2)


def case_bom(args, procs, screen, workdir):
    # The mark sticks to the first key, so "topImage" is not recognised and the title has no file.
    write_file(workdir, "setup.txt", b"\xef\xbb\xbf" + setup_bytes(run_lines()))
    write_run_images(workdir)
    refused(args, procs, screen, workdir, [TITLE_FAILED, DATA_ERROR])


def case_nul_bytes(args, procs, screen, workdir):
    # NUL bytes on lines of their own are ignored; one inside the title's name makes it name no file
    # (cut at the NUL it would open title.bmp, which exists).
    lines = [line.encode("ascii") for line in run_lines()]
    lines = [b"\0\0\0"] + [b"topImage title.bmp\0.txt" if line.startswith(b"topImage") else line for line in lines]
    write_file(workdir, "setup.txt", b"\r\n".join(lines) + b"\r\n\0")
    write_run_images(workdir)
    refused(args, procs, screen, workdir, [TITLE_FAILED, DATA_ERROR])


def case_not_an_image(args, procs, screen, workdir):
    write_file(workdir, "setup.txt", setup_bytes(run_lines()))
    write_run_images(workdir)
    write_file(workdir, "a1.bmp", b"This is a text file with a .bmp name.\r\n" * 20)
    refused(args, procs, screen, workdir, [TRIAL_FAILED, DATA_ERROR])


def case_truncated_image(args, procs, screen, workdir):
    # A PNG cut in the middle of its pixel data.
    full = png_bytes(e2e.IMAGE_W, e2e.IMAGE_H, STIMULUS)
    write_file(workdir, "setup.txt", setup_bytes(run_lines()).replace(b"a%d.bmp", b"a%d.png"))
    write_run_images(workdir)
    write_file(workdir, "a1.png", full[:len(full) // 2])
    refused(args, procs, screen, workdir, [TRIAL_FAILED, DATA_ERROR])


def case_huge_image(args, procs, screen, workdir):
    # 20000 x 20000 pixels (1.6 GB decoded, in a 1 MB file): beyond the 8192 x 8192 pixels an image
    # may have, so it fails to load on every machine, before the memory for it is taken.
    log("writing a 20000x20000 PNG")
    write_file(workdir, "a1.png", png_bytes(20000, 20000, STIMULUS))
    write_file(workdir, "setup.txt", setup_bytes(run_lines()).replace(b"a%d.bmp", b"a%d.png"))
    e2e.write_screen_images(workdir)
    refused(args, procs, screen, workdir, [TRIAL_FAILED, DATA_ERROR])


def case_missing_pattern(args, procs, screen, workdir):
    # a1.bmp exists, a2.bmp and a3.bmp do not.
    write_file(workdir, "setup.txt", setup_bytes(run_lines()).replace(b"a%d.bmp 1 1", b"a%d.bmp 1 3"))
    write_run_images(workdir)
    refused(args, procs, screen, workdir, [TRIAL_FAILED, DATA_ERROR])


def case_huge_repeat(args, procs, screen, workdir):
    # 2147483647 trials would need a 32 GB table: refused the same way on every machine.
    write_file(workdir, "setup.txt", setup_bytes(run_lines(trials=2147483647)))
    write_run_images(workdir)
    refused(args, procs, screen, workdir, [DATA_ERROR])


def case_read_only(args, procs, screen, workdir, at_box=None, extra=()):
    mount = Mount(workdir, "4m")
    try:
        write_file(workdir, "setup.txt", setup_bytes(run_lines(trials=2, extra=extra)))
        write_run_images(workdir)
        if mount.mounted:
            mount.read_only()
        elif os.geteuid() != 0:
            os.chmod(workdir, 0o555)
        else:
            raise Skip("needs a tmpfs mount to make the directory read-only for root")
        expect(not os.access(workdir, os.W_OK) or mount.mounted, "the directory is still writable")
        fallback = private_fallback(args, screen, workdir)
        texts = []
        files = 2 if "timingLog 1" in extra else 1
        added = completed(args, procs, screen, workdir, 2, boxes_after=[saved_elsewhere(files)], at_box=at_box,
                          texts=texts)
        expect(added == [], f"files appeared in a read-only directory: {added}")
        # The answers are whole in the fallback folder, named in the box; its journal is gone.
        named = named_files(args, texts[0])
        try:
            expect([os.path.dirname(path) for path in named] == [os.path.realpath(fallback)] * files,
                   f"the box names {named}, not files in {fallback}")
            check_rows(e2e.read_lines(named[0]), 2)
            expect(journals_in(fallback) == [], f"a journal is left in {fallback}: {journals_in(fallback)}")
        finally:
            if args.runner == "wine":
                for path in named:
                    os.remove(path)
    finally:
        os.chmod(workdir, 0o755) if not mount.mounted else None
        mount.close()


def case_closed_at_box(args, procs, screen, workdir):
    """The window is closed while the worker's box is up: the window thread must not pull the
    window from under the box, and the program still ends normally once the box is answered."""
    def close_main_window(screen, program):
        import faults  # noqa: E402 (its X client sends the window manager's close request)
        client = faults.XClient(screen.display)
        try:
            client.delete_window(int(program.window, 16))
        finally:
            client.close()
        log("close request sent to the main window while the box is up")
    case_read_only(args, procs, screen, workdir, at_box=close_main_window)


def case_read_only_timing_log(args, procs, screen, workdir):
    """Neither the result file nor the timing log can be made: the user hears of it once."""
    case_read_only(args, procs, screen, workdir, extra=["timingLog 1"])


def case_disk_full(args, procs, screen, workdir):
    mount = Mount(workdir, "1m")
    if not mount.mounted:
        raise Skip("needs a tmpfs mount to fill a disk")
    try:
        # Lines of about 1 kB: 24 trials give a 24 kB file, with room left for about 8.
        condition = "c" * 1000
        write_file(workdir, "setup.txt", setup_bytes(run_lines(trials=24, limit=30, condition=condition)))
        write_run_images(workdir)
        fill_disk(workdir, 8192)
        fallback = private_fallback(args, screen, workdir)
        texts = []
        added = completed(args, procs, screen, workdir, 24, boxes_after=[saved_elsewhere()], texts=texts)
        # The journal filled the disk during the run and went to the fallback folder; the result file
        # followed it there, whole. Nothing of either is left in the full folder.
        expect(added == [], f"files left on the full disk: {added}")
        named = named_files(args, texts[0])
        try:
            rows = e2e.read_lines(named[0])
            check_rows(rows, 24, limit=30)
            for row in rows[1:]:
                expect(row.split(",")[1] == condition, f"a line with a cut condition: {row[:60]!r}...")
            expect(journals_in(fallback) == [], f"a journal is left in {fallback}: {journals_in(fallback)}")
            log(f"the result file, whole in {named[0]}: the header and {len(rows) - 1} lines")
        finally:
            if args.runner == "wine":
                os.remove(named[0])
    finally:
        mount.close()


def case_name_taken(args, procs, screen, workdir):
    write_file(workdir, "setup.txt", setup_bytes(run_lines(trials=2)))
    write_run_images(workdir)
    # Every name the result could get in the next three minutes is taken by another run's file.
    start = time.time()
    taken = set()
    for second in range(-2, 180):
        t = time.localtime(start + second)
        name = time.strftime("result%Y%m%d_%H%M_%S.csv", t)
        write_file(workdir, name, f"an earlier run's results, {name}\r\n".encode("ascii"))
        taken.add(name[:-4])
    added = completed(args, procs, screen, workdir, 2)
    expect(len(added) == 1 and added[0].endswith("_2.csv") and added[0][:-6] in taken,
           f"expected one new file named after a taken one with _2, found {added}")
    data = open(os.path.join(workdir, added[0]), "rb").read()
    check_rows(data[:-2].decode("ascii").split("\r\n"), 2)
    log(f"wrote {added[0]} beside the taken names")


# ---------------------------------------------------------------- memory limits (native)

def memory_limit(args, limit):
    """The command that runs the program with its address space limited to `limit` (prlimit --as),
    which the program takes as its process's limit. A sanitizer build reserves terabytes of address
    space for itself and cannot run under any such limit: skipped there."""
    if args.runner != "native":
        raise Skip("address-space limits are a Linux matter (the Windows program's are job objects)")
    if subprocess.run(["prlimit", "--version"], capture_output=True).returncode != 0:
        raise Skip("prlimit is not installed")
    linked = subprocess.run(["ldd", args.program], capture_output=True, text=True).stdout
    if "libasan" in linked or "libtsan" in linked:
        raise Skip("a sanitizer build cannot run with its address space limited")
    # In bytes: this prlimit takes no unit letters (it reads "2G" as 2).
    return ["prlimit", f"--as={limit}"]


def resident_mb(program):
    """The program's resident memory now (VmRSS), in MB; None once it has ended."""
    try:
        with open(f"/proc/{program.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        return None
    return None


def case_streamed(args, procs, screen, workdir):
    """16 stimuli of 4000 x 2000 pixels (32 MB each decoded, 512 MB in all) in a process limited to
    1 GB of address space, whose images' budget is then 256 MB: the set is streamed. Every stimulus
    is shown in its order, every trial is in the result file, and during the run the process holds
    its ring of stimuli, never the set."""
    prefix = memory_limit(args, 1 << 30)
    colours = [(0, 40 + 12 * k, 200 - 10 * k) for k in range(16)]
    for k, rgb in enumerate(colours, 1):
        write_file(workdir, f"s{k}.png", png_bytes(4000, 2000, rgb))
    e2e.write_screen_images(workdir)
    write_file(workdir, "setup.txt", setup_bytes(e2e.screen_setup_lines() + [
        "imageGroup S s%d.png 1 16 L big", "label hostile", "repeat 1", "shuffle 0", "blankms 150", "fixms 150",
        "limitms 200"]))
    before = snapshot(workdir)
    program = e2e.Program(procs, screen, args, workdir, wrapper=prefix)
    e2e.start_run(screen, program)
    seen, peak = [], 0.0
    deadline = time.monotonic() + e2e.STEP_TIMEOUT * 4
    while program.alive() and time.monotonic() < deadline:
        centre = screen.centre()
        match = next((rgb for rgb in colours if e2e.near(centre, rgb, 4)), None)
        if match and (not seen or seen[-1] != match):
            seen.append(match)
        peak = max(peak, resident_mb(program) or 0)
        time.sleep(0.003)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    expect(seen == colours, f"the stimuli shown, in order: {[colours.index(c) + 1 for c in seen]}")
    added = new_files(workdir, before)
    expect(len(added) == 1, f"expected one result file, found {added}")
    check_rows(e2e.read_result(workdir), 16)
    # Loaded whole, the set alone is 512 MB; streamed, the run holds its two slots (64 MB) and the
    # program's own few tens.
    log(f"most resident memory during the run {peak:.0f} MB")
    expect(0 < peak < 200, f"the program held {peak:.0f} MB during the run")


def case_out_of_memory(args, procs, screen, workdir):
    """A title of 8000 x 8000 pixels (244 MB decoded) in a process limited to 500 MB of address space:
    its decoding runs out of memory, which is said with the image's name and size, and start-up ends as
    after any image that does not load."""
    prefix = memory_limit(args, 500 << 20)
    log("writing an 8000x8000 PNG")
    write_file(workdir, "title.png", png_bytes(8000, 8000, (200, 30, 30)))
    write_file(workdir, "setup.txt", setup_bytes(run_lines()).replace(b"title.bmp", b"title.png"))
    write_run_images(workdir)
    before = snapshot(workdir)
    program = e2e.Program(procs, screen, args, workdir, wrapper=prefix)
    answer_boxes(args, screen, program, [out_of_memory("画像「title.png」", 245), DATA_ERROR])
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    added = new_files(workdir, before)
    expect(added == [], f"a refused run left {added}")


CASES = {
    "random-bytes": case_random_bytes,
    "large-setup": case_large_setup,
    "bom": case_bom,
    "nul-bytes": case_nul_bytes,
    "not-an-image": case_not_an_image,
    "truncated-image": case_truncated_image,
    "huge-image": case_huge_image,
    "missing-pattern": case_missing_pattern,
    "huge-repeat": case_huge_repeat,
    "read-only": case_read_only,
    "closed-at-box": case_closed_at_box,
    "read-only-timing-log": case_read_only_timing_log,
    "disk-full": case_disk_full,
    "name-taken": case_name_taken,
    "streamed": case_streamed,
    "out-of-memory": case_out_of_memory,
}


def skippable(case):
    def run(args, procs, screen, workdir):
        if args.runner == "wine" and not args.boxtext:
            raise Skip("--boxtext is needed to read message texts under Wine")
        case(args, procs, screen, workdir)
    return run


def main(cases):
    """Runs one of `cases`, which read message texts, through the driver's main; exit code 77 when
    a case is skipped."""
    try:
        return e2e.main({name: skippable(case) for name, case in cases.items()})
    except Skip as skip:
        print(f"skipped: {skip}", file=sys.stderr)
        return e2e.SKIPPED


def take_option(name):
    """Takes `name` PATH, an option of the calling driver's own, off the command line; the path, or None."""
    if name not in sys.argv:
        return None
    at = sys.argv.index(name)
    path = os.path.abspath(sys.argv[at + 1])
    del sys.argv[at:at + 2]
    return path


if __name__ == "__main__":
    sys.exit(main(CASES))
