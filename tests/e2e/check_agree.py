#!/usr/bin/env python3
# The check and the program agree: what rtpresenter-check predicts is what rtpresenter then does.
"""For one setup, runs rtpresenter-check and then the program on it (native, or both .exe under
Wine) and compares: the messages the check says the program shows at start-up, in their order,
with the boxes the program shows; whether a run takes place; the number of trials the check
announces with the trial lines of the result file; and the message at the end of the run.

Usage: check_agree.py --program PATH --check PATH --runner native|wine [--wine-run PATH --boxtext PATH] CASE
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
import hostile  # noqa: E402
from e2e_driver import Failure, expect, log  # noqa: E402

CHECK = None  # the check's path, from --check


# ---------------------------------------------------------------- the check's verdict

def run_check(args, screen, workdir):
    """The check on the working directory: (exit code, report)."""
    env = dict(screen.env)
    if args.runner == "wine":
        argv = [args.wine_run, CHECK]  # wine-run brings the project's prefix and locale
    else:
        env.pop("DISPLAY", None)  # the Linux check needs no display
        argv = [CHECK]
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=300).returncode
        out.seek(0)
        report = out.read().decode("utf-8", "replace").replace("\r\n", "\n")
    log("check exit code %d, verdict:\n%s" % (code, report[report.find("\nVerdict"):]))
    return code, report


def verdict(report):
    """(start-up messages as (caption, text), trials or None for no run, message at the end or None)."""
    part = report[report.find("\nVerdict"):]
    boxes = [(caption, text) for text, caption in re.findall(r'message \d+: (\S+) \(caption "([^"]+)"\)', part)]
    trials = None
    found = re.search(r"(?:ready: |then: a run of )(\d+) trials?", part)
    if found:
        trials = int(found.group(1))
    elif "then: no run" not in part:
        raise Failure("the check's verdict names neither a run nor no run:\n" + part)
    end = re.search(r'at the end: (\S+) \(caption "([^"]+)"\)', part)
    return boxes, trials, (end.group(2), end.group(1)) if end else None


# ---------------------------------------------------------------- setups

def base(workdir, trials=2, extra=(), lines=None):
    hostile.write_run_images(workdir)
    hostile.write_file(workdir, "setup.txt", hostile.setup_bytes(lines or hostile.run_lines(trials=trials, extra=extra)))


def setup_good(workdir):
    base(workdir, trials=3)


def setup_missing_image(workdir):
    base(workdir, lines=[line.replace("a%d.bmp 1 1", "a%d.bmp 1 2") for line in hostile.run_lines()])


def setup_no_group(workdir):
    base(workdir, lines=[line.replace(" L cond", "") for line in hostile.run_lines()])


def setup_bad_count(workdir):
    base(workdir, lines=[line.replace("a%d.bmp 1 1", "a%d.bmp 3 1") for line in hostile.run_lines()])


def setup_refused_pattern(workdir):
    base(workdir, lines=[line.replace("a%d.bmp", "a%s.bmp") for line in hostile.run_lines()])


def setup_no_setup(workdir):
    hostile.write_run_images(workdir)


def setup_bom(workdir):
    base(workdir)
    path = os.path.join(workdir, "setup.txt")
    data = open(path, "rb").read()
    hostile.write_file(workdir, "setup.txt", b"\xef\xbb\xbf" + data)


def setup_mistakes(workdir):
    # Lines the program ignores or reads otherwise than meant: the run still agrees with the check.
    base(workdir, extra=["repeat 4", "blankMs 100", "imagegroup B a%d.bmp 1 1 R x", "fixms 50ms", "shuffle 257"], trials=2)


CASES = {
    "good": (setup_good, False),
    "missing-image": (setup_missing_image, False),
    "no-group": (setup_no_group, False),
    "bad-count": (setup_bad_count, False),
    "refused-pattern": (setup_refused_pattern, False),
    "no-setup": (setup_no_setup, False),
    "bom": (setup_bom, False),
    "mistakes": (setup_mistakes, False),
    "read-only": (setup_good, True),
}


# ---------------------------------------------------------------- the comparison

def agree(args, procs, screen, workdir, name):
    write, read_only = CASES[name]
    mount = None
    try:
        if read_only:
            mount = hostile.Mount(workdir, "4m")
            if not mount.mounted:
                raise hostile.Skip("needs a tmpfs mount to make the directory read-only")
        write(workdir)
        if read_only:
            mount.read_only()
        hostile.private_fallback(args, screen, workdir)
        code, report = run_check(args, screen, workdir)
        boxes, trials, end = verdict(report)
        expect(code == (1 if boxes or end else 0), f"exit code {code} for the verdict {boxes}, {trials}, {end}")
        before = hostile.snapshot(workdir)
        program = e2e.Program(procs, screen, args, workdir)
        if boxes:
            hostile.answer_boxes(args, screen, program, boxes)
        if trials is None:
            code = program.wait_exit(e2e.STEP_TIMEOUT)
            expect(code == 0, f"exit code {code}")
            hostile.expect_no_more_boxes(screen, program, len(boxes))
            added = hostile.new_files(workdir, before)
            expect(added == [], f"the check said no run, but the program left {added}")
            log(f"agreed: {len(boxes)} messages, no run")
            return
        # A refused setup draws the images at the top left: there is no image rectangle.
        refused = any(text == hostile.SETUP_ERROR[1] for _, text in boxes)
        e2e.start_run(screen, program, probe=(e2e.IMAGE_W // 2, e2e.IMAGE_H // 2) if refused else None)
        texts = []
        if end:
            # The box's first line is the one the check names; the files saved elsewhere follow it.
            texts = hostile.answer_boxes(args, screen, program, [(end[0], re.compile(re.escape(end[1]) + r"(\n[^\n]+)*"))],
                                         first_timeout=e2e.STEP_TIMEOUT * 2)
        code = program.wait_exit(e2e.STEP_TIMEOUT * 2)
        expect(code == 0, f"exit code {code}")
        added = hostile.new_files(workdir, before)
        if end:
            expect(added == [], f"the check said the result cannot be saved here, but the program wrote {added}")
            named = hostile.named_files(args, texts[0])
            if args.runner == "wine":
                for path in named:
                    os.remove(path)
            log(f"agreed: {len(boxes)} messages, a run, then the message at the end: {texts[0]!r}")
            return
        rows = e2e.read_result(workdir)
        expect(len(rows) - 1 == trials, f"the check announced {trials} trials, the result file has {len(rows) - 1}")
        log(f"agreed: {len(boxes)} messages, a run of {trials} trials")
    finally:
        if mount is not None:
            mount.close()


def make_case(name):
    return lambda args, procs, screen, workdir: agree(args, procs, screen, workdir, name)


if __name__ == "__main__":
    # --check is this script's own; the rest goes to the driver.
    CHECK = hostile.take_option("--check")
    if CHECK is None:
        print("check_agree.py: --check PATH is required", file=sys.stderr)
        sys.exit(2)
    sys.exit(hostile.main({name: make_case(name) for name in CASES}))
