#!/usr/bin/env python3
# The session around the block end to end: the id typed, an id used before, practice with each kind
# of feedback and a criterion met in the second round, rest breaks, Escape at each new screen, and
# Japanese text on the screen.
"""End-to-end runs of the session's keys (through e2e_driver's machinery, native or under Wine).

Text screens are told apart by their lines of ink (the default text colour, white on the dark
background): how many lines, and how wide the first is. The texts are the program's own (Japanese,
33 pixels high on the 800 x 600 screen).

prompt: askParticipant 1 and the timing log. The prompt's first line is Japanese drawn as itself
    (its characters differ from each other, as no font's missing-glyph boxes do) and centred; the
    id is typed with a slip and Backspace, Enter confirms; the run's files carry the id, and the
    timing log starts with the prompt.
id-used: a result file of the id is in the folder: the second screen comes, Enter goes on to the
    title, and the run writes a new file beside the old one.
practice: two practice images, practiceCriterion 100: round 1 gets a wrong answer and none in time
    (feedback "wrong" and "slow", then the screen that repeats the round), round 2 both right
    (feedback "correct" twice), then the screen that starts the main block; five main trials with
    breakEvery 2 (rests after trials 2 and 4). The practice file holds both rounds; the result file
    and the timing logs are as they should be.
escape: Escape at the prompt, at the question about an id used before, at a feedback screen, at
    the main block's start and at a rest: each ends the program at once and writes nothing.

Usage: session.py --program PATH --runner native|wine [--wine-run PATH] CASE
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
from e2e_driver import Failure, expect, log  # noqa: E402

TEXT_SIZE = 600 // 18  # the program's text size on the 800 x 600 screen
PRACTICE_L = (120, 0, 160)
PRACTICE_R = (0, 160, 160)
IMAGE_COLOURS = (e2e.TITLE, e2e.BLANK, e2e.FIXATION, PRACTICE_L, PRACTICE_R, *e2e.GROUP_A, *e2e.GROUP_B)
# Ink: a channel well above the background's 40 (the text is white, its edges grey).
INK = bytes(1 if v > 128 else 0 for v in range(256))


def ink_rows(screen):
    """Each row of the screen as bytes, 1 where there is ink."""
    shot = screen.snapshot()
    green = 1  # the green byte sits in the middle of each pixel whichever way round the others are
    return [shot[y * screen.stride + green:y * screen.stride + e2e.SCREEN_W * 4:4].translate(INK)
            for y in range(e2e.SCREEN_H)]


def text_lines(rows):
    """The lines of ink: (top, bottom, left, right) of each, top to bottom. A few rows without ink
    belong to the line (a glyph's own gaps); the lines stand a quarter of the size apart."""
    bands, current, empty = [], None, 0
    for y, row in enumerate(rows):
        if 1 in row:
            left, right = row.index(1), len(row) - row[::-1].index(1)
            if current is None:
                current = [y, y + 1, left, right]
            else:
                current = [current[0], y + 1, min(current[2], left), max(current[3], right)]
            empty = 0
        elif current is not None:
            empty += 1
            if empty > TEXT_SIZE // 6:
                bands.append(tuple(current))
                current, empty = None, 0
    if current is not None:
        bands.append(tuple(current))
    return bands


def image_shown(screen):
    """The colour of the image on the screen, or None: the image area's corners and centre alike."""
    left, top = (e2e.SCREEN_W - e2e.IMAGE_W) // 2 + 2, (e2e.SCREEN_H - e2e.IMAGE_H) // 2 + 2
    right, bottom = left + e2e.IMAGE_W - 5, top + e2e.IMAGE_H - 5
    points = [screen.pixel(x, y) for x, y in ((left, top), (right, top), (left, bottom), (right, bottom))]
    centre = screen.centre()
    if all(e2e.near(p, centre) for p in points) and any(e2e.near(centre, rgb) for rgb in IMAGE_COLOURS):
        return centre
    return None


def what_is_shown(screen):
    """The screen's name: "image" for one of the images, or a text screen by its lines."""
    if image_shown(screen) is not None:
        return "image"
    bands = text_lines(ink_rows(screen))
    if not bands:
        return "empty"
    width = bands[0][3] - bands[0][2]
    if len(bands) == 1:
        # 正解, 不正解, 時間切れ: two, three and four characters.
        return {2: "correct", 3: "wrong", 4: "slow"}.get(round(width / TEXT_SIZE), f"one line of {width} px")
    if len(bands) == 2:
        return "over"  # 練習は終わりです。本番を始めます, and the key to press
    # 休憩 (2 characters), 正答率 NN% (about 5), 参加者IDを入力してください (12), このIDの結果ファイルがすでにあります (17).
    chars = width / TEXT_SIZE
    return "break" if chars < 3 else "again" if chars < 8 else "prompt" if chars < 14 else "used"


def wait_for_screen(screen, program, name, timeout=e2e.STEP_TIMEOUT):
    seen = []

    def shown():
        now = what_is_shown(screen)
        if not seen or seen[-1][0] != now:
            seen.append((now, text_lines(ink_rows(screen))))
        return now == name
    try:
        e2e.wait_for(f"the {name} screen", shown, timeout, program, interval=0.01)
    except Failure as failure:
        raise Failure(f"{failure}; the screens seen meanwhile: {seen}") from None
    log(f"{name} screen is on")


def wait_for_image(screen, program, name, rgb):
    e2e.wait_for_colour(screen, program, name, rgb)


def check_japanese_line(screen, path):
    """The prompt's first line, 参加者IDを入力してください: centred, about as wide as its characters, and
    made of different glyphs (a font without them draws the same box for every one)."""
    rows = ink_rows(screen)
    top, bottom, left, right = text_lines(rows)[0]
    screen.save_png(path, screen.snapshot())
    width = right - left
    expect(11 * TEXT_SIZE <= width <= 14 * TEXT_SIZE,
           f"the prompt's first line is {width} px wide, not the ~12 characters of {TEXT_SIZE} px it holds ({path})")
    expect(abs((left + right) / 2 - e2e.SCREEN_W / 2) <= 4, f"the prompt's first line is not centred: {left}-{right}")
    expect(bottom - top <= TEXT_SIZE * 1.3, f"the prompt's first line is {bottom - top} px high")
    # Ink per column of the first three characters (参加者), each against the next one's.
    columns = [sum(rows[y][x] for y in range(top, bottom)) for x in range(left, left + 3 * TEXT_SIZE)]
    same = sum(columns[x] == columns[x + TEXT_SIZE] for x in range(2 * TEXT_SIZE))
    expect(same < TEXT_SIZE, f"the prompt's first characters look alike ({same} of {2 * TEXT_SIZE} columns): "
           f"missing-glyph boxes rather than Japanese ({path})")
    log(f"Japanese line {left}-{right} x {top}-{bottom}, {same} alike columns of {2 * TEXT_SIZE}")


def type_text(screen, text):
    screen.x("xdotool", "type", "--delay", "60", text)


def session_files(workdir):
    return sorted(n for n in os.listdir(workdir) if n != "setup.txt" and not n.endswith(".bmp"))


def start(args, procs, screen, workdir, extra, practice=False):
    e2e.write_screen_images(workdir)
    lines = e2e.screen_setup_lines() + e2e.write_two_groups(workdir) + [
        "label side", "shuffle 0", "blankms 100", "fixms 100", "limitms 1500", *extra]
    if practice:
        e2e.write_bmp(os.path.join(workdir, "pl.bmp"), e2e.IMAGE_W, e2e.IMAGE_H, PRACTICE_L)
        e2e.write_bmp(os.path.join(workdir, "pr.bmp"), e2e.IMAGE_W, e2e.IMAGE_H, PRACTICE_R)
        lines += ["practiceGroup P pl.bmp 1 1 L pleft", "practiceGroup Q pr.bmp 1 1 R pright"]
    e2e.write_setup(workdir, lines)
    return e2e.Program(procs, screen, args, workdir)


def type_id(screen, program, workdir, check=False):
    wait_for_screen(screen, program, "prompt", e2e.START_TIMEOUT)
    e2e.focus(screen, e2e.find_main_window(screen, program))
    if check:
        check_japanese_line(screen, os.path.join(workdir, "..", "prompt.png"))
    type_text(screen, "P07x")
    e2e.press(screen, "BackSpace")
    e2e.press(screen, "Return")


def answer_main(screen, program, keys):
    for i, (condition, rgb) in enumerate(e2e.expected_order(1)):
        wait_for_image(screen, program, f"stimulus {i + 1}", rgb)
        e2e.answer(screen, program, keys[i], rgb)


def case_prompt(args, procs, screen, workdir):
    program = start(args, procs, screen, workdir, ["askParticipant 1", "timingLog 1"])
    type_id(screen, program, workdir, check=True)
    e2e.start_run(screen, program)
    answer_main(screen, program, "djfkj")
    expect(program.wait_exit(e2e.STEP_TIMEOUT) == 0, "exit code")
    files = session_files(workdir)
    expect(len(files) == 2 and re.fullmatch(r"result_P07_\d{8}_\d{4}_\d{2}\.csv", files[0])
           and files[1] == "timing" + files[0][6:], f"the run's files do not carry the id P07: {files}")
    rows = e2e.read_lines(os.path.join(workdir, files[0]))
    expect(len(rows) == 6 and rows[0] == "num,side,ans(L:0 R:1),rt", f"result file {rows}")
    timing = e2e.read_lines(os.path.join(workdir, files[1]))
    names = [line.split(",")[1] for line in timing[1:]]
    expect(names == ["prompt", "title"] + ["blank", "fixation", "stimulus"] * 5 + ["end"], f"timing log screens {names}")
    expect(timing[1].startswith("0,prompt,,-") and timing[3].split(",")[3] == "0", f"timing log {timing[:4]}")


def case_id_used(args, procs, screen, workdir):
    old = "result_p07_20200101_1200_00.csv"
    with open(os.path.join(workdir, old), "wb") as out:
        out.write(b"num,,ans(L:0 R:1),rt\r\n")
    program = start(args, procs, screen, workdir, ["askParticipant 1"])
    type_id(screen, program, workdir)
    wait_for_screen(screen, program, "used")
    e2e.press(screen, "Return")
    e2e.start_run(screen, program)
    answer_main(screen, program, "djfkj")
    expect(program.wait_exit(e2e.STEP_TIMEOUT) == 0, "exit code")
    files = session_files(workdir)
    expect(len(files) == 2 and old in files and files[0].startswith("result_P07_"), f"files {files}")


def case_practice(args, procs, screen, workdir):
    program = start(args, procs, screen, workdir, ["practiceCriterion 100", "practiceMaxRounds 3", "feedbackms 400",
                                                   "breakEvery 2", "timingLog 1"], practice=True)
    e2e.start_run(screen, program)
    # Round 1 (bottom line first: pr, then pl): a wrong answer, then none in time.
    wait_for_image(screen, program, "practice R", PRACTICE_R)
    e2e.answer(screen, program, "d", PRACTICE_R)
    wait_for_screen(screen, program, "wrong")
    wait_for_image(screen, program, "practice L", PRACTICE_L)
    wait_for_screen(screen, program, "slow", 5.0)
    wait_for_screen(screen, program, "again")
    e2e.press(screen, "f")
    # Round 2: both right.
    for rgb, key in ((PRACTICE_R, "j"), (PRACTICE_L, "d")):
        wait_for_image(screen, program, "practice image", rgb)
        e2e.answer(screen, program, key, rgb)
        wait_for_screen(screen, program, "correct")
    wait_for_screen(screen, program, "over")
    e2e.press(screen, "f")
    # The main block: rests after trials 2 and 4 of 5.
    for i, (condition, rgb) in enumerate(e2e.expected_order(1)):
        wait_for_image(screen, program, f"stimulus {i + 1}", rgb)
        e2e.answer(screen, program, "jjjdd"[i], rgb)
        if i + 1 in (2, 4):
            wait_for_screen(screen, program, "break")
            e2e.press(screen, "f")
    expect(program.wait_exit(e2e.STEP_TIMEOUT) == 0, "exit code")
    files = session_files(workdir)
    expect(len(files) == 4 and files[2].startswith("result"), f"files {files}")
    stem = files[2][len("result"):]
    expect(files == ["practice" + stem, "practicetiming" + stem, "result" + stem, "timing" + stem], f"files {files}")
    practice = e2e.read_lines(os.path.join(workdir, files[0]))
    answers = [row.split(",")[1:3] for row in practice[1:]]
    expect(practice[0] == "num,side,ans(L:0 R:1),rt" and answers == [["pright", "0"], ["pleft", "-1"], ["pright", "1"],
                                                                     ["pleft", "0"]], f"practice file {practice}")
    result = e2e.read_lines(os.path.join(workdir, files[2]))
    expect(len(result) == 6, f"result file {result}")
    logged = [line.split(",")[1] for line in e2e.read_lines(os.path.join(workdir, files[1]))[1:]]
    trial = ["blank", "fixation", "stimulus", "feedback"]
    expect(logged == trial * 2 + ["again"] + trial * 2, f"practice timing log {logged}")
    logged = [line.split(",")[1] for line in e2e.read_lines(os.path.join(workdir, files[3]))[1:]]
    main = ["blank", "fixation", "stimulus"]
    expect(logged == ["title", "instructions"] + main * 2 + ["break"] + main * 2 + ["break"] + main + ["end"],
           f"timing log {logged}")


def case_escape(args, procs, screen, workdir):
    """Escape at each of the session's screens, one run each: the program ends and writes nothing."""
    old = "result_P07_20200101_1200_00.csv"
    extra = ["askParticipant 1", "feedback 1", "feedbackms 3000", "breakEvery 1", "timingLog 1"]
    for stop in ("prompt", "used", "correct", "over", "break"):
        for name in session_files(workdir):
            os.remove(os.path.join(workdir, name))
        with open(os.path.join(workdir, old), "wb") as out:
            out.write(b"")
        program = start(args, procs, screen, workdir, extra, practice=stop == "over")
        if stop == "prompt":
            wait_for_screen(screen, program, "prompt", e2e.START_TIMEOUT)
            e2e.focus(screen, e2e.find_main_window(screen, program))
        else:
            type_id(screen, program, workdir)
            wait_for_screen(screen, program, "used")
            if stop != "used":
                e2e.press(screen, "Return")
                e2e.start_run(screen, program)
                if stop == "over":
                    for rgb, key in ((PRACTICE_R, "j"), (PRACTICE_L, "d")):
                        wait_for_image(screen, program, "practice image", rgb)
                        e2e.answer(screen, program, key, rgb)
                else:
                    wait_for_image(screen, program, "stimulus 1", e2e.GROUP_B[0])
                    e2e.answer(screen, program, "j", e2e.GROUP_B[0])
                wait_for_screen(screen, program, stop)
        code, gone = e2e.press_escape(screen, program)
        log(f"Escape at {stop}: gone after {gone:.2f} s")
        expect(code == 0, f"exit code {code} after Escape at {stop}")
        expect(gone <= 2.0 + (3.0 if args.runner == "wine" else 0), f"{gone:.2f} s to end after Escape at {stop}")
        expect(session_files(workdir) == [old], f"Escape at {stop} left {session_files(workdir)}")


CASES = {
    "prompt": case_prompt,
    "id-used": case_id_used,
    "practice": case_practice,
    "escape": case_escape,
}

if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
