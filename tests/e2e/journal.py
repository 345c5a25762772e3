#!/usr/bin/env python3
# Faults that would cost answers, end to end: a full disk, a folder removed or made read-only during
# the run, kill -9 at random moments and in a session's run, Escape with saveOnEscape. Each shows
# where the answers are.
"""Faults of the disk and the process during a run of rtpresenter (native or under Wine).

full-from-start:    the working directory's disk is full before the run: the journal and then the
                    result file and timing log go whole to the fallback folder; the box names them.
folder-removed:     the working directory is removed after two trials: the journal moves to the
                    fallback folder during the run, and the result file follows it at the end.
read-only-mid-run:  the working directory becomes read-only after two trials (the program runs
                    without root's power to write anyway; under Wine a read-only mount): the result
                    file goes to the fallback folder; the journal either goes too or says where.
kill:               kill -9 at random moments (RTP_KILL_RUNS runs, RTP_KILL_SEED): the journal holds
                    exactly the trials that ended, every line whole; rtpresenter-check finds it and
                    turns it into result<date>_<time>_incomplete.csv with the same lines.
escape-save:        saveOnEscape 1 and Escape after two answers: result<...>_ended_early.csv and its
                    timing log with those two trials, and no journal.
session-kill:       a session's run (askParticipant 1, rests) killed at its first rest: the journal
                    names the participant; the check recovers result_P07_<...>_incomplete.csv and
                    its timing log with the prompt, the title and the two trials' screens.

Usage: journal.py --program PATH --check PATH --runner native|wine [--wine-run PATH --boxtext PATH] CASE
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
import faults  # noqa: E402
import hostile  # noqa: E402
import session  # noqa: E402
from e2e_driver import expect, log  # noqa: E402

CHECK = None  # the check's path, from --check

STIMULI = faults.STIMULI


# ---------------------------------------------------------------- the journal's records

def record(body):
    """One journal line: the body, a bar, its CRC-32 in 8 hex digits, CR LF."""
    data = body.encode("latin-1") if isinstance(body, str) else body
    return data + b"|%08x\r\n" % (zlib.crc32(data) & 0xFFFFFFFF)


def read_journal(data):
    """(result lines of the trials, screens, whole) of a journal's bytes; `whole` is false when any
    line is torn or damaged (then the records before it)."""
    trials, screens = [], 0
    lines = data.split(b"\r\n")
    for n, line in enumerate(lines):
        if n == len(lines) - 1:
            return trials, screens, line == b""
        body, bar, check = line.rpartition(b"|")
        if not bar or check != b"%08x" % (zlib.crc32(body) & 0xFFFFFFFF):
            return trials, screens, False
        if body.startswith(b"R,"):
            trials.append(body[2:].decode("latin-1"))
        elif body.startswith(b"S,"):
            screens += 1
    return trials, screens, True


def journals(folder):
    return hostile.journals_in(folder)


# ---------------------------------------------------------------- helpers

def run_setup(workdir, trials, limit=150, extra=()):
    """`trials` trials of different stimuli, each ending at its limit without a key."""
    e2e.write_screen_images(workdir)
    for i, rgb in enumerate(STIMULI[:trials], 1):
        e2e.write_bmp(os.path.join(workdir, f"s{i}.bmp"), e2e.IMAGE_W, e2e.IMAGE_H, rgb)
    e2e.write_setup(workdir, e2e.screen_setup_lines() + [
        f"imageGroup S s%d.bmp 1 {trials} L cond", "label journal", "shuffle 0", "repeat 1", "blankms 60",
        "fixms 60", f"limitms {limit}", *extra])


def expect_rows(path, trials, limit):
    rows = e2e.read_lines(path)
    parsed = e2e.trial_rows(rows, "num,journal,ans(L:0 R:1),rt", trials)
    for i, (n, condition, answer, rt) in enumerate(parsed):
        expect(n == i + 1 and condition == "cond" and answer == -1 and rt >= limit, f"{path} line {i + 2}: {rows[i + 1]}")
    return rows


def journal_trials(folder):
    """The trials of the one journal in `folder`, 0 while there is none."""
    names = journals(folder)
    if len(names) != 1:
        return 0
    try:
        with open(os.path.join(folder, names[0]), "rb") as f:
            return len(read_journal(f.read())[0])
    except OSError:
        return 0


def finish_with_box(args, screen, program, files):
    """Answers the box that names `files` files saved elsewhere; returns their paths."""
    texts = hostile.answer_boxes(args, screen, program, [hostile.saved_elsewhere(files)],
                                 first_timeout=e2e.STEP_TIMEOUT * 2)
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    return hostile.named_files(args, texts[0])


def remove_later(args, paths):
    """The Windows program's fallback folder is the Wine user's: what the case made there goes."""
    if args.runner == "wine":
        for path in paths:
            try:
                os.remove(path)
            except OSError:
                pass


# ---------------------------------------------------------------- cases

def case_full_from_start(args, procs, screen, workdir):
    mount = hostile.Mount(workdir, "1m")
    if not mount.mounted:
        raise hostile.Skip("needs a tmpfs mount to fill a disk")
    named = []
    try:
        run_setup(workdir, 3, extra=["timingLog 1"])
        hostile.fill_disk(workdir, 0)
        fallback = hostile.private_fallback(args, screen, workdir)
        before = hostile.snapshot(workdir)
        program = e2e.Program(procs, screen, args, workdir)
        e2e.start_run(screen, program)
        named = finish_with_box(args, screen, program, 2)
        added = hostile.new_files(workdir, before)
        expect(added == [], f"the full disk got {added}")
        expect([os.path.dirname(p) for p in named] == [os.path.realpath(fallback)] * 2, f"the box names {named}")
        expect_rows(named[0], 3, 150)
        timing = e2e.read_lines(named[1])
        expect(len(timing) == 1 + 2 + 3 * 3 and timing[-1].startswith("0,end,"), f"timing log {timing}")
        expect(journals(fallback) == [], f"a journal is left in {fallback}")
        log(f"the full disk left nothing; {named} whole in the fallback folder")
    finally:
        remove_later(args, named)
        mount.close()


def case_folder_removed(args, procs, screen, workdir):
    run_setup(workdir, 8)
    fallback = hostile.private_fallback(args, screen, workdir)
    program = e2e.Program(procs, screen, args, workdir)
    e2e.start_run(screen, program)
    named = []
    try:
        e2e.wait_for("two trials in the journal", lambda: journal_trials(workdir) >= 2, e2e.STEP_TIMEOUT, program)
        shutil.rmtree(workdir)
        log("the working directory is removed")
        # The journal moves to the fallback folder while the run goes on, with every trial so far.
        e2e.wait_for("the journal in the fallback folder", lambda: journal_trials(fallback) >= 3, e2e.STEP_TIMEOUT,
                     program)
        named = finish_with_box(args, screen, program, 1)
        expect(os.path.dirname(named[0]) == os.path.realpath(fallback), f"the box names {named}")
        expect_rows(named[0], 8, 150)
        expect(journals(fallback) == [], f"a journal is left in {fallback}")
    finally:
        remove_later(args, named)


def case_read_only_mid_run(args, procs, screen, workdir):
    run_setup(workdir, 6)
    fallback = hostile.private_fallback(args, screen, workdir)
    before = hostile.snapshot(workdir)
    # Root writes into any folder: the Linux program runs without that power, as a user would, and
    # its folder loses its write permission. Under Wine the server, which keeps root's power, makes
    # the files: a read-only mount over the folder's path stops it (the journal open on the folder
    # below still takes its records, as on a disk remounted read-only only for new names).
    wrapper = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner"] if args.runner == "native" else []
    program = e2e.Program(procs, screen, args, workdir, wrapper=wrapper)
    e2e.start_run(screen, program)
    named = []
    mounted = False
    try:
        e2e.wait_for("two trials in the journal", lambda: journal_trials(workdir) >= 2, e2e.STEP_TIMEOUT, program)
        if args.runner == "native":
            os.chmod(workdir, 0o555)
        else:
            for command in (["mount", "--bind", workdir, workdir], ["mount", "-o", "remount,bind,ro", workdir]):
                result = subprocess.run(command, capture_output=True, timeout=30)
                mounted = mounted or (result.returncode == 0 and command[1] == "--bind")
                if result.returncode != 0:
                    raise hostile.Skip("cannot mount the folder read-only: " + result.stderr.decode(errors="replace"))
        log("the working directory is read-only")
        named = finish_with_box(args, screen, program, 1)
        expect(os.path.dirname(named[0]) == os.path.realpath(fallback), f"the box names {named}")
        rows = expect_rows(named[0], 6, 150)
        # The journal could not be removed from the read-only folder: it holds every trial and says
        # where the result file went. (Under Wine the server, which keeps root's power, may remove it.)
        left = [name for name in hostile.new_files(workdir, before)]
        for name in left:
            expect(hostile.JOURNAL_NAME.match(name), f"the read-only folder got {name}")
            data = open(os.path.join(workdir, name), "rb").read()
            trials, _, whole = read_journal(data)
            expect(whole and trials == rows[1:], f"the journal left holds {trials}")
            expect(b"E,saved " in data, "the journal left does not say where the result file went")
        log(f"result file in {named[0]}; left in the folder: {left or 'nothing'}")
    finally:
        if mounted:
            subprocess.run(["umount", "-l", workdir], capture_output=True, timeout=30)
        os.chmod(workdir, 0o755)
        remove_later(args, named)


def run_check(args, screen, workdir, *target):
    env = dict(screen.env)
    argv = [args.wine_run, CHECK, *target] if args.runner == "wine" else [CHECK, *target]
    if args.runner != "wine":
        env.pop("DISPLAY", None)
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                              timeout=300).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace").replace("\r\n", "\n")


KILL_TRIALS = 4
KILL_LIMIT_MS = 200
# A trial whose end the driver saw this long before the kill must be in the journal.
SETTLED = 0.15


def one_kill(args, procs, screen, workdir, rng, check_it):
    """A run killed at a random moment; returns the trials its journal holds."""
    program = faults.Run(procs, screen, args, workdir)
    try:
        watch = faults.Watch(screen, STIMULI[:KILL_TRIALS])
        watch.until("the title", lambda: watch.current == "title", program, e2e.START_TIMEOUT)
        faults.find_window(screen, program)
        # From the start key to a little after the run's end (the 200 ms after the key, then each
        # trial's three screens, the end screen and its wait): any moment of it.
        moment = rng.uniform(0, 0.2 + KILL_TRIALS * (0.12 + KILL_LIMIT_MS / 1000) + 0.2)
        xc = faults.XClient(screen.display)
        try:
            start = time.monotonic()
            xc.tap("f")
        finally:
            xc.close()
        while time.monotonic() < start + moment and program.alive():
            watch.poll()
            time.sleep(0.0005)
        killed_at = time.monotonic()
        if program.alive():
            os.killpg(program.proc.pid, signal.SIGKILL)
        program.wait_end(10)
        changes = [(at, name) for at, name in watch.changes if at <= killed_at]
        # Each trial has its own stimulus; a paint caught half-way may show a screen twice.
        started = len({name for _, name in changes if name.startswith("s")})
        # A trial ended when its stimulus gave way to the next trial's blank or the end screen.
        ended = len({a for (_, a), (at, b) in zip(changes, changes[1:])
                     if a.startswith("s") and b in ("blank", "end") and at <= killed_at - SETTLED})
    finally:
        program.finish()
    results = [n for n in e2e.result_files(workdir) if n.startswith("result")]
    names = journals(workdir)
    log(f"killed {moment:.3f} s after the start key, {started} stimuli seen, {ended} trials ended; "
        f"files: {results + names}")
    expect(len(names) <= 1, f"journals: {names}")
    for name in results:
        expect_rows(os.path.join(workdir, name), KILL_TRIALS, KILL_LIMIT_MS)
    held = 0
    if names:
        data = open(os.path.join(workdir, names[0]), "rb").read()
        trials, screens, whole = read_journal(data)
        expect(whole, f"a torn line in {names[0]} after kill -9: {data[-80:]!r}")
        held = len(trials)
        expect(ended <= held <= started, f"the journal holds {held} trials; {ended} had ended, {started} had begun")
        expect(screens == (0 if held == 0 else 1 + 3 * held), f"{screens} screens for {held} trials")
        if check_it and held > 0 and not results:
            code, report = run_check(args, screen, workdir)
            expect(f"JOURNAL {names[0]}:" in report and f"{held} of {KILL_TRIALS} trials ended" in report,
                   f"the check does not report the journal:\n{report}")
            code, report = run_check(args, screen, workdir, names[0])
            expect(code == 0, f"recovery exit code {code}:\n{report}")
            recovered = [n for n in e2e.result_files(workdir) if n.endswith("_incomplete.csv")]
            expect(len(recovered) == 2 and recovered[1] == "timing" + recovered[0][6:], f"recovered {recovered}")
            rows = e2e.read_lines(os.path.join(workdir, recovered[0]))
            expect(rows == ["num,journal,ans(L:0 R:1),rt"] + trials, f"recovered {rows}, journal {trials}")
            expect(journals(workdir) == [], "the recovered journal is still there")
            log(f"the check found the journal and recovered {recovered[0]} with {held} trials")
    elif not results:
        expect(started == 0, f"no journal and no result file after {started} stimuli")
    else:
        expect(ended == KILL_TRIALS or started == KILL_TRIALS, "a result file before the run's end")
    for name in e2e.result_files(workdir) + journals(workdir):
        os.remove(os.path.join(workdir, name))
    return held


def case_kill(args, procs, screen, workdir):
    seed = int(os.environ.get("RTP_KILL_SEED", 20240612))
    runs = int(os.environ.get("RTP_KILL_RUNS", 8))
    log(f"seed {seed} (RTP_KILL_SEED), {runs} runs (RTP_KILL_RUNS)")
    rng = random.Random(seed)
    run_setup(workdir, KILL_TRIALS, limit=KILL_LIMIT_MS, extra=["timingLog 1"])
    hostile.private_fallback(args, screen, workdir)
    checked = False
    for number in range(1, runs + 1):
        held = one_kill(args, procs, screen, workdir, rng, not checked)
        checked = checked or (0 < held < KILL_TRIALS)
        log(f"run {number}: the journal held {held} trials")
    expect(checked or runs < 4, "no run left a journal for the check to recover")


def case_escape_save(args, procs, screen, workdir):
    e2e.write_screen_images(workdir)
    for i, rgb in enumerate(STIMULI[:4], 1):
        e2e.write_bmp(os.path.join(workdir, f"s{i}.bmp"), e2e.IMAGE_W, e2e.IMAGE_H, rgb)
    e2e.write_setup(workdir, e2e.screen_setup_lines() + [
        "imageGroup S s%d.bmp 1 4 L cond", "label journal", "shuffle 0", "blankms 60", "fixms 60", "limitms 0",
        "timingLog 1", "saveOnEscape 1"])
    fallback = hostile.private_fallback(args, screen, workdir)
    before = hostile.snapshot(workdir)
    program = e2e.Program(procs, screen, args, workdir)
    e2e.start_run(screen, program)
    for i, key in enumerate(["d", "j"]):
        e2e.wait_for_colour(screen, program, f"stimulus {i + 1}", STIMULI[i])
        e2e.answer(screen, program, key, STIMULI[i])
    e2e.wait_for_colour(screen, program, "stimulus 3", STIMULI[2])
    e2e.press(screen, "Escape")
    code = program.wait_exit(e2e.STEP_TIMEOUT)
    expect(code == 0, f"exit code {code}")
    added = hostile.new_files(workdir, before)
    results = [n for n in added if re.fullmatch(r"result\d{8}_\d{4}_\d{2}_ended_early\.csv", n)]
    expect(len(results) == 1 and added == sorted(results + ["timing" + results[0][6:]]),
           f"expected the result file ended early and its timing log, found {added}")
    rows = e2e.read_lines(os.path.join(workdir, results[0]))
    parsed = e2e.trial_rows(rows, "num,journal,ans(L:0 R:1),rt", 2)
    expect([answer for _, _, answer, _ in parsed] == [0, 1], f"answers {rows}")
    timing = e2e.read_lines(os.path.join(workdir, "timing" + results[0][6:]))
    expect(len(timing) == 1 + 1 + 3 * 2 and all(",end," not in line for line in timing), f"timing log {timing}")
    if args.runner == "native":
        expect(not os.path.isdir(fallback) or os.listdir(fallback) == [], "files in the fallback folder")
    log(f"ended early: {results[0]} with 2 trials, and its timing log")


def case_session_kill(args, procs, screen, workdir):
    """A session's run (the id typed, rests) killed at its first rest: the journal names the
    participant, and the check recovers the files under the id, the log with the session's screens."""
    program = session.start(args, procs, screen, workdir, ["askParticipant 1", "timingLog 1", "breakEvery 2"])
    try:
        session.type_id(screen, program, workdir)
        e2e.start_run(screen, program)
        for i, (condition, rgb) in enumerate(e2e.expected_order(1)[:2]):
            session.wait_for_image(screen, program, f"stimulus {i + 1}", rgb)
            e2e.answer(screen, program, "dj"[i], rgb)
        session.wait_for_screen(screen, program, "break")
        e2e.wait_for("two trials in the journal", lambda: journal_trials(workdir) >= 2, e2e.STEP_TIMEOUT, program)
    finally:
        if program.alive():
            os.killpg(program.proc.pid, signal.SIGKILL)
        program.proc.wait(10)
    names = journals(workdir)
    expect(len(names) == 1 and session.session_files(workdir) == names, f"files after the kill: {session.session_files(workdir)}")
    data = open(os.path.join(workdir, names[0]), "rb").read()
    trials, _, whole = read_journal(data)
    expect(whole and len(trials) == 2 and record(b"P,P07") in data, f"the journal holds {data!r}")
    code, report = run_check(args, screen, workdir)
    expect(f"JOURNAL {names[0]}:" in report and "(participant P07)" in report and "2 of 5 trials ended" in report,
           f"the check does not report the journal:\n{report}")
    code, report = run_check(args, screen, workdir, names[0])
    expect(code == 0, f"recovery exit code {code}:\n{report}")
    recovered = session.session_files(workdir)
    expect(len(recovered) == 2 and re.fullmatch(r"result_P07_\d{8}_\d{4}_\d{2}_incomplete\.csv", recovered[0])
           and recovered[1] == "timing" + recovered[0][6:], f"recovered {recovered}")
    rows = e2e.read_lines(os.path.join(workdir, recovered[0]))
    expect(rows == ["num,side,ans(L:0 R:1),rt"] + trials, f"recovered {rows}, journal {trials}")
    logged = [line.split(",")[1] for line in e2e.read_lines(os.path.join(workdir, recovered[1]))[1:]]
    expect(logged == ["prompt", "title"] + ["blank", "fixation", "stimulus"] * 2, f"recovered timing log {logged}")
    log(f"the check recovered {recovered[0]} with 2 trials from the session's journal")


CASES = {
    "full-from-start": case_full_from_start,
    "folder-removed": case_folder_removed,
    "read-only-mid-run": case_read_only_mid_run,
    "kill": case_kill,
    "escape-save": case_escape_save,
    "session-kill": case_session_kill,
}


if __name__ == "__main__":
    CHECK = hostile.take_option("--check")
    sys.exit(hostile.main(CASES))
