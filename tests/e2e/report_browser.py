#!/usr/bin/env python3
# rtpresenter-report's page in a real browser: every plot is drawn and holds one mark per trial.
"""Renders the report of a run in headless Chromium and checks what a reader sees.

The page of the run in FIXTURE (a result file, its timing log and setup.txt) is written by the
report program, then:
- the browser's DOM (--dump-dom) holds one mark per trial in the plot of the run, one per answered
  trial in the plot per condition, and one per blank and fixation screen in the timing plot;
- in a screenshot of the whole page, each plot's area (measured by a copy of the page with a small
  script; the page itself has none) holds drawn pixels: marks in colour, not a blank box.
With --shot PATH the screenshot is kept (the README's picture is made this way).

Usage: report_browser.py --report PATH --fixture DIR [--shot PATH]
"""

import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402

WIDTH = 1120  # wide enough for two plots side by side
PLOTS = ("plot-rt-condition", "plot-rt-run", "plot-duration-error", "plot-request")

# Measures each plot's place on the page and the page's height, into the DOM for --dump-dom.
PROBE = """<script>
const plots = {};
for (const svg of document.querySelectorAll('svg[id^="plot-"]')) {
  const box = svg.getBoundingClientRect();
  plots[svg.id] = [box.left + scrollX, box.top + scrollY, box.width, box.height];
}
const pre = document.createElement('pre');
pre.id = 'probe';
const main = document.querySelector('main').getBoundingClientRect();
pre.textContent = JSON.stringify({height: main.bottom + scrollY, plots});
document.body.appendChild(pre);
</script>"""


class Failure(Exception):
    pass


def browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def chromium(program, scratch, *args, height=2000):
    """One headless run in a profile of its own; its whole process group ends with it."""
    profile = tempfile.mkdtemp(dir=scratch)
    argv = [program, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--no-first-run", "--hide-scrollbars", "--force-device-scale-factor=1", f"--user-data-dir={profile}",
            f"--window-size={WIDTH},{height}", *args]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=120)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    return out.decode("utf-8", "replace")


def marks(dom, plot):
    match = re.search(r'<svg id="' + plot + r'".*?</svg>', dom, re.S)
    if match is None:
        raise Failure(f"the page has no plot {plot}")
    groups = re.findall(r'<g class="marks[^"]*"[^>]*>(.*?)</g>', match.group(0), re.S)
    # A path of class "dots" holds one point ("M x y") per mark; other marks are one element each.
    dots = sum(d.count("M") for g in groups for d in re.findall(r'<path class="dots"[^>]* d="([^"]*)"', g))
    return dots + sum(len(re.findall(r"<(?:circle|path|rect)\b(?! class=\"dots\")", g)) for g in groups)


def drawn(png, box):
    """Pixels in the box that are not the page's white, and those in a mark's colour."""
    width, height, pixel = png
    left, top, w, h = (int(round(v)) for v in box)
    ink = colour = 0
    for y in range(max(top, 0), min(top + h, height)):
        for x in range(max(left, 0), min(left + w, width)):
            p = pixel(x, y)
            if p is None or p == (255, 255, 255):
                continue
            ink += 1
            if max(p) - min(p) > 60:
                colour += 1
    return ink, colour


def check(args, scratch):
    run = os.path.join(scratch, "run")
    shutil.copytree(args.fixture, run)
    result = sorted(glob.glob(os.path.join(run, "result*.csv")))[0]
    out = subprocess.run([args.report, result], cwd=run, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise Failure(f"the report failed ({out.returncode}): {out.stdout}{out.stderr}")
    page = out.stdout.strip().splitlines()[-1].split(": ", 1)[1]
    trials = [line.split(",") for line in open(result, encoding="utf-8").read().splitlines()[1:]]
    expected = {"plot-rt-run": len(trials), "plot-rt-condition": sum(1 for t in trials if t[-3] != "-1")}
    timing = glob.glob(os.path.join(run, "timing*.csv"))
    if timing:
        rows = open(timing[0], encoding="utf-8").read().splitlines()[1:]
        expected["plot-duration-error"] = sum(1 for r in rows if r.split(",")[1] in ("blank", "fixation"))

    program = browser()
    dom = chromium(program, scratch, "--dump-dom", "file://" + page)
    for plot, count in expected.items():
        found = marks(dom, plot)
        if found != count:
            raise Failure(f"{plot}: the browser's DOM holds {found} marks, expected {count}")
        e2e.log(f"{plot}: {found} marks in the DOM")

    probe_page = os.path.join(run, "probe.html")
    with open(page, encoding="utf-8") as f:
        text = f.read()
    with open(probe_page, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", PROBE + "</body>"))
    found = re.search(r'<pre id="probe">(.*?)</pre>', chromium(program, scratch, "--dump-dom", "file://" + probe_page), re.S)
    if found is None:
        raise Failure("the probe page gave no measurements")
    layout = json.loads(found.group(1).replace("&quot;", '"'))
    height = int(layout["height"]) + 8
    shot = os.path.join(scratch, "page.png")
    chromium(program, scratch, f"--screenshot={shot}", "file://" + page, height=height)
    png = e2e.read_png(shot)
    if png is None:
        raise Failure("no screenshot")
    for plot in PLOTS:
        if plot not in layout["plots"]:
            raise Failure(f"{plot} is not on the page")
        box = layout["plots"][plot]
        ink, colour = drawn(png, box)
        area = max(1, int(box[2] * box[3]))
        e2e.log(f"{plot}: {box[2]:.0f} x {box[3]:.0f} px, {ink} drawn, {colour} in colour")
        if box[2] < 200 or box[3] < 80:
            raise Failure(f"{plot} is only {box[2]:.0f} x {box[3]:.0f} px")
        if ink < area // 50 or colour < 20:
            raise Failure(f"{plot} looks blank in the screenshot: {ink} drawn pixels, {colour} in colour")
    if args.shot:
        shutil.copyfile(shot, args.shot)
        e2e.log(f"screenshot in {args.shot}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--shot")
    args = parser.parse_args()
    args.report = os.path.abspath(args.report)
    if browser() is None:
        print("report_browser: Chromium is not installed (scripts/install-deps installs it); skipping")
        return e2e.SKIPPED
    scratch = tempfile.mkdtemp(prefix="rtp-report-browser-")
    try:
        check(args, scratch)
    except Failure as failure:
        print(f"FAIL: {failure}; scratch directory kept: {scratch}")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
