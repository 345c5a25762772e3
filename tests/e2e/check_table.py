#!/usr/bin/env python3
# rtpresenter-check on a table of setups: the findings each must produce, and its exit code.
"""Runs rtpresenter-check (native, or the .exe under Wine) on a table of setups.

Each case writes a setup.txt and images into a scratch folder, runs the check on it (on the
folder, on a named file, or with the folder as working directory and no argument), and checks
the exit code and the lines the report must (and must not) contain.

Usage: check_table.py --check PATH --runner native|wine [--wine-run PATH] [CASE...]
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_driver as e2e  # noqa: E402
import hostile  # noqa: E402
import journal  # noqa: E402

SETUP_ERROR = 'message {n}: 設定ファイルエラーです (caption "error")'
DATA_ERROR = 'message {n}: データ準備エラーです (caption "error")'
TITLE_FAILED = 'message {n}: タイトル画像のロードに失敗しました (caption "エラー")'
TRIAL_FAILED = 'message {n}: 試行画像のロードに失敗しました (caption "エラー")'
SAVED_ELSEWHERE = 'at the end: 作業フォルダに保存できなかったため、次の場所に保存しました: (caption "エラー"): the result file goes to '


def rgba_png(width, height, pixel):
    """A PNG of one RGBA colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(pixel) * width) * height
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def bmp(width, height, rgb=(10, 200, 10)):
    path = tempfile.mktemp()
    e2e.write_bmp(path, width, height, rgb)
    data = open(path, "rb").read()
    os.remove(path)
    return data


def screens(size=(200, 150)):
    return {name: bmp(*size) for name in ("title.bmp", "blank.bmp", "fix.bmp")}


HEAD = ["topImage title.bmp", "blankImage blank.bmp", "fixImage fix.bmp", "imageSize 200 150"]


def lines(*rows):
    return ("\r\n".join(rows) + "\r\n").encode("ascii")


def case(name, setup, files=None, expect=(), absent=(), code=0, call="folder", wine_expect=None, native_expect=None,
         read_only=False, vblanks=None, native_only=False, limit=None, port=None, after=None):
    """`vblanks`: the check runs on a private X server with Present's vblanks at that rate; `limit`:
    with its address space limited to that many bytes (native only: prlimit --as). `port`: {port} in
    the setup and the expectations names it: "pty" a pseudo-terminal (under Wine COM5, mapped to it),
    else the name given for each runner (a dict). `after`: files the folder must hold afterwards
    (bytes), or must not (None)."""
    return dict(name=name, setup=setup, files=files if files is not None else screens(), expect=list(expect),
                absent=list(absent), code=code, call=call, wine_expect=wine_expect or [],
                native_expect=native_expect or [], read_only=read_only, vblanks=vblanks,
                native_only=native_only or limit is not None, limit=limit, port=port, after=after or {})


JOURNAL = "rtpresenter-journal-20240315_0930_05.txt"


def journal_bytes(trials):
    """A journal of a run of three trials, label "lab", counter at 1 MHz, without the timing log,
    after `trials` of them ended."""
    lines = [journal.record("H,1,20240315_0930_05,3,1000000,0,0,0,0"), journal.record("L,num,lab,ans(L:0 R:1),rt")]
    lines += [journal.record(row) for row in ["R,1,c,0,431,", "R,2,d,-1,1500,", "R,3,c,1,380,"][:trials]]
    return b"".join(lines)


GROUP_FILES = {"a1.bmp": bmp(200, 150), "a2.bmp": bmp(200, 150), "b1.bmp": bmp(200, 150)}

CASES = [
    case("ready", lines(*HEAD, "label side", "imageGroup A a%d.bmp 1 2 L condA", "imageGroup B b%d.bmp 1 1 R condB",
                        "repeat 2", "shuffle 0", "blankms 100", "fixms 100 200", "limitms 0", "timingLog 1"),
         files={**screens(), **GROUP_FILES},
         expect=["line 5: label side", "applied", "ready: 6 trials",
                 "timingLog  1: a timing log is written beside the result file   (line 13)",
                 '1. "B" (line 7): 1 image (1 to 1), "b1.bmp", side R, condition "condB"',
                 '2. "A" (line 6): 2 images (1 to 2), "a1.bmp" to "a2.bmp", side L, condition "condA"',
                 "Trials: 6 (3 images x repeat 2), in the order above",
                 "Fixation durations in drawing order, the same in every run (ms): 100 200 100 200 200 100",
                 "each stays until answered", "BMP, 200 x 150 pixels, fits the image area exactly",
                 "the folder takes a new file",
                 "syncToRefresh 0: screens are not locked to the display's refresh (only 1 turns it on)   (default)"],
         absent=["IGNORED", "message 1", "whole frames", "WHOLE FRAMES", "The session around the block", "STREAMED"]),
    # Memory: a set within the budget is loaded; the same kind of set beyond a process's limit is
    # streamed, and with no time before its stimuli they would come late.
    case("memory-loaded", lines(*HEAD, "imageGroup A a%d.bmp 1 2 L c"), files={**screens(), **GROUP_FILES},
         expect=["Decoded, the 5 images take 0.6 MB (title, blank, fixation and 2 group images)",
                 "-> loaded before the title, every image kept for the whole run", "Start-up: about "],
         absent=["STREAMED", "LATE STIMULI"]),
    case("memory-streamed", lines(*HEAD, "imageGroup A a%d.png 1 8 L c", "blankms 0", "fixms 0"),
         files={**screens(), **{f"a{k}.png": hostile.png_bytes(1000, 2000, (k, 100, 100)) for k in range(1, 9)}},
         limit=128 << 20,
         expect=["Decoded, the 11 images take 61.4 MB (title, blank, fixation and 8 group images)",
                 "This machine's budget for them: 32.0 MB (a quarter of its ",
                 "and of the process's limit of 128.0 MB, at most 512.0 MB)",
                 "-> STREAMED: beyond the budget, so no group image is kept; each stimulus is decoded during the run, "
                 "at most 2 trials ahead of its screen (at most 15.3 MB)",
                 "LATE STIMULI LIKELY: decoding a stimulus takes", "ready: 8 trials"]),
    case("sync-to-refresh", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "blankms 125", "fixms 500 250 500 0",
                                  "limitms 1500", "syncToRefresh 1", "syncToRefresh 2"),
         files={**screens(), **GROUP_FILES},
         expect=["syncToRefresh 1: every screen goes up at a vertical blank of the display, each duration a whole "
                 "number of frames   (line 9)",
                 "SHADOWED: line 9, nearer the top, also sets syncToRefresh",
                 "Durations in whole frames (syncToRefresh 1), at common refresh rates:",
                 "blankms 125 ms: 60 Hz 8 frames = 133.3 ms; 75 Hz 9 frames = 120.0 ms; 100 Hz 13 frames = 130.0 ms; "
                 "120 Hz 15 frames = 125.0 ms; 144 Hz 18 frames = 125.0 ms",
                 "NOT WHOLE FRAMES: blankms 125 ms is 7.50 frames at 60 Hz; it becomes 8 (133.3 ms)",
                 "fixms 250 ms: 60 Hz 15 frames = 250.0 ms; 75 Hz 19 frames = 253.3 ms; 100 Hz 25 frames = 250.0 ms",
                 "fixms 0 ms: 60 Hz 1 frame = 16.7 ms",
                 "NOT WHOLE FRAMES: fixms 0 ms is 0.00 frames at 60 Hz; it becomes 1 (16.7 ms)",
                 'the program shows この環境では画面のリフレッシュに同期できません。同期せずに実行します (caption "エラー") '
                 "before the title and runs as without the key",
                 # The verdict names it among the messages the experimenter will see.
                 "At start-up and before the title the program shows, in this order:",
                 'message 1: この環境では画面のリフレッシュに同期できません。同期せずに実行します (caption "エラー"): '
                 "syncToRefresh 1, and this system's display gives no refresh timing",
                 "then: a run of 1 trial"],
         # The check runs without a display, and Wine's compositor gives no refresh timing.
         native_expect=["NO REFRESH TIMING on this system (no connection to an X server)"],
         wine_expect=["NO REFRESH TIMING on this system (the system has no kernel vertical-blank wait (gdi32.dll's "
                      "D3DKMTWaitForVerticalBlankEvent); the compositor counts no refreshes (its timing is an "
                      "arithmetic grid, not the display's))"],
         # A stimulus ends on its key or limit, not after whole frames.
         absent=["NOT WHOLE FRAMES: fixms 500", "NOT WHOLE FRAMES: fixms 250", "limitms 1500 ms:",
                 "fixms 500 ms: 60 Hz 30 frames = 500.0 ms; 75 Hz 38 frames = 506.7 ms; 100 Hz 50 frames = 500.0 ms; "
                 "120 Hz 60 frames = 500.0 ms; 144 Hz 72 frames = 500.0 ms\n    fixms 500", "ready: 1 trial"],
         code=1),
    # A duration at the top of the 32-bit range is counted in frames without overflowing.
    case("sync-to-refresh-longest", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "blankms 100",
                                          "fixms 2147483647", "syncToRefresh 1"),
         files={**screens(), **GROUP_FILES}, code=1,
         expect=["NOT WHOLE FRAMES: fixms 2147483647 ms is 128849018.82 frames at 60 Hz"]),
    # The same on a display that has refresh timing (X Present's vblanks): no message, ready.
    case("sync-to-refresh-present", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "blankms 150", "fixms 500",
                                          "syncToRefresh 1"),
         files={**screens(), **GROUP_FILES}, vblanks=60, native_only=True,
         expect=["on this system's display the program can: each screen goes up at a vertical blank and is stamped "
                 "there", "ready: 1 trial"],
         absent=["NO REFRESH TIMING", "message 1", "NOT WHOLE FRAMES"]),
    # The session's plan: the id prompt, practice with its criterion and feedback, rests, the font.
    case("session", lines(*HEAD, "label side", "imageGroup A a%d.bmp 1 2 L condA", "imageGroup B b%d.bmp 1 1 R condB",
                          "repeat 3", "askParticipant 1", "practiceGroup P a%d.bmp 1 2 L pr", "practiceRepeat 2",
                          "practiceCriterion 80", "practiceMaxRounds 4", "feedbackms 600", "feedback 1",
                          "slowImage b1.bmp", "breakEvery 4"),
         files={**screens(), **GROUP_FILES},
         expect=["The session around the block",
                 "askParticipant 1 (line 9): before the title the program asks for the participant's id",
                 '"P": 2 images, pattern "a%d.bmp", side L, condition "pr"',
                 "Practice: 4 trials a round (practiceRepeat 2), shuffled as the main trials are, each followed by "
                 "feedback for 600 ms",
                 "criterion 80% correct (line 12): a round below it is repeated, up to 4 rounds in all (line 13)",
                 "feedback 1 (line 15): every main trial is followed by feedback for 600 ms too",
                 "feedback for a correct answer: the text 正解",
                 'feedback for no answer in time: the image "b1.bmp" (slowImage)',
                 "rests (breakEvery 4): after trials 4 8 of 9",
                 "has Japanese glyphs",
                 'practice group "P" images 1 to 2 "a1.bmp" to "a2.bmp": BMP, 200 x 150 pixels',
                 'feedback image for no answer in time (slowImage) "b1.bmp": BMP',
                 "written into", "as result_<id>_<date>_<time>.csv", "ready: 9 trials",
                 # The budget is the main block's; practice and session images are kept besides.
                 "Decoded, the 6 images take 0.7 MB (title, blank, fixation and 3 group images)",
                 "Besides, the practice's and the session's 3 images take 0.3 MB, kept for the whole run whatever "
                 "the budget"],
         absent=["message 1", "NO JAPANESE FONT", "CRITERION OUT OF RANGE", "NO REST"]),
    # Mistakes in the session's keys: a missing practice image, a criterion out of 1-100, a rest interval
    # beyond the trials.
    case("session-mistakes", lines(*HEAD, "imageGroup A a%d.bmp 1 2 L condA", "practiceGroup P p%d.bmp 1 1 R",
                                   "practiceCriterion 0", "breakEvery 2", "breakImage a1.bmp", "textColor 0 0 0"),
         files={**screens(), **GROUP_FILES},
         expect=["CRITERION OUT OF RANGE: practiceCriterion 0 is not a percentage of 1 to 100: the practice block is "
                 "one round",
                 "NO REST: breakEvery 2 is not less than the 2 trials of the run, so no rest comes",
                 "INVISIBLE: textColor is bgColor: the texts cannot be seen",
                 'practice group "P" image 1 "p1.bmp": NOT FOUND',
                 "-> the program stops loading here and shows 練習画像のロードに失敗しました",
                 'message 1: 練習画像のロードに失敗しました (caption "エラー"): the practice group "P" image 1 does not load',
                 DATA_ERROR.format(n=2)],
         code=1),
    case("every-line-finding", lines(
            "# a comment line", "", "", "blankMs 500", "imagegroup B b%d.bmp 1 1 R x", "bgColour 1 2 3",
            "repeat 2", "repeat 5", "repeat 3 # three", "imageSize 200", "fixms word 500ms 99999999999",
            "shuffle 257", "bgColor 300 -1 256", "limitms -5", "topImage: t.bmp", "label two words",
            "imageGroup A a%d.bmp 1 2 L condA more words", "imageGroup E e%d.bmp 5 4 L", *HEAD, "timinglog 1"),
         files={**screens(), **GROUP_FILES},
         expect=["line 1: # a comment line", "ignored: not a key (a comment)", "lines 2-3: empty, ignored",
                 'IGNORED: unknown key "blankMs"; did you mean "blankms"? (keys are case-sensitive)',
                 'IGNORED: unknown key "imagegroup"; did you mean "imageGroup"?',
                 'IGNORED: unknown key "bgColour"; did you mean "bgColor"? (a letter or two differ)',
                 'IGNORED: unknown key "topImage:"; did you mean "topImage"?',
                 'IGNORED: unknown key "timinglog"; did you mean "timingLog"?',
                 "SHADOWED: line 7, nearer the top, also sets repeat and wins",
                 "IGNORED: repeat takes exactly 1 value, this line has 3 (a comment after the values",
                 "IGNORED: imageSize takes exactly 2 values, this line has 1",
                 "IGNORED: label takes exactly 1 value, this line has 2 (a value cannot contain blanks)",
                 'NOT A NUMBER: value 1 "word" reads as 0',
                 'TEXT AFTER THE DIGITS: value 2 "500ms" reads as 500',
                 'CLAMPED: value 3 "99999999999" is beyond the 32-bit range and reads as 2147483647',
                 'CUT TO 8 BITS: value 1 "257" reads as 257, of which only the low 8 bits count: 1',
                 'CUT TO 8 BITS: value 1 "300" reads as 300, of which only the low 8 bits count: 44',
                 'CUT TO 8 BITS: value 2 "-1" reads as -1, of which only the low 8 bits count: 255',
                 'the words after the condition are disregarded: "more words"',
                 "no images (last is first - 1): the group adds no trials",
                 "no condition: the result file's condition column stays empty",
                 "shuffle    1: the trial order is shuffled   (line 12)",
                 "bgColor    44 255 0   (line 13)", "a negative limit is no limit in effect",
                 "fixms      0 500 2147483647 ms", "ready: 4 trials"],
         code=0),
    case("bom", b"\xef\xbb\xbf" + lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"), files={**screens(), **GROUP_FILES},
         expect=["line 1: <byte-order mark>topImage title.bmp", "UTF-8 byte-order mark, which sticks to the key",
                 TITLE_FAILED.format(n=1), DATA_ERROR.format(n=2), "then: no run"],
         code=1),
    case("utf16", "\ufeff".encode("utf-16-le") + "\r\n".join(HEAD).encode("utf-16-le"),
         expect=["saved as UTF-16", SETUP_ERROR.format(n=1)], code=1),
    case("no-setup", None, files={}, expect=["NO SETUP", SETUP_ERROR.format(n=1), TITLE_FAILED.format(n=2),
                                              DATA_ERROR.format(n=3), "then: no run"], code=1),
    case("no-group", lines(*HEAD, "imageGroup A a%d.bmp 1 2", "imagegroup A a%d.bmp 1 2 L x"),
         expect=["IGNORED: imageGroup takes at least 5 values, this line has 4", "Groups: none accepted",
                 SETUP_ERROR.format(n=1), "then: a run of 0 trials"],
         absent=["message 2"], code=1),
    case("missing-image", lines(*HEAD, "imageGroup A a%d.bmp 1 3 L c"), files={**screens(), **GROUP_FILES},
         expect=['group "A" images 1 to 2 "a1.bmp" to "a2.bmp": BMP, 200 x 150 pixels',
                 'group "A" image 3 "a3.bmp": NOT FOUND: no file "a3.bmp"',
                 "-> the program stops loading here and shows 試行画像のロードに失敗しました",
                 TRIAL_FAILED.format(n=1), DATA_ERROR.format(n=2)],
         code=1),
    case("wrong-case-name", lines(*HEAD, "imageGroup A A%d.BMP 1 1 L c"), files={**screens(), **GROUP_FILES},
         native_expect=['NOT FOUND: no file "A1.BMP"', '(there is "a1.bmp": names must match in case)',
                        TRIAL_FAILED.format(n=1)],
         wine_expect=["ready: 1 trial"], code={"native": 1, "wine": 0}),
    case("not-an-image", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"),
         files={**screens(), "a1.bmp": b"This is a text file with a .bmp name.\r\n" * 5},
         expect=["NOT DECODED: not an image: the file holds text", TRIAL_FAILED.format(n=1)], code=1),
    case("empty-image", lines("topImage title.bmp", "blankImage blank.bmp", "fixImage fix.png",
                              "imageGroup A a%d.bmp 1 1 L c"),
         files={**screens(), "fix.png": b"", **GROUP_FILES},
         expect=['fixation image (fixImage) "fix.png": NOT DECODED: the file is empty',
                 'message 1: 凝視点画像のロードに失敗しました (caption "エラー")', DATA_ERROR.format(n=2)],
         code=1),
    case("huge-image", lines(*HEAD, "imageGroup A a%d.png 1 1 L c"),
         files={**screens(), "a1.png": hostile.png_bytes(9000, 9000, (0, 0, 0), rows=1)},
         expect=["NOT DECODED: a PNG of 9000 x 9000 pixels, more than the 8192 x 8192", TRIAL_FAILED.format(n=1)],
         code=1),
    # Where the header holds no size, none is reported: a PNG whose first chunk is not IHDR, and an
    # OS/2 bitmap (16-bit sizes, then planes and depth), here with a depth no decoder knows.
    case("damaged-headers", lines(*HEAD, "imageGroup A a1.png 1 1 L c", "imageGroup B b1.bmp 1 1 L c"),
         files={**screens(),
                "a1.png": b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"tEXt" + b"\xb1" * 8 + bytes(100),
                "b1.bmp": b"BM" + struct.pack("<IHHIIHHHH", 326, 0, 0, 26, 12, 100, 70, 1, 7) + bytes(300)},
         expect=['group "A" image 1 "a1.png": NOT DECODED: a PNG file (124 bytes) that this system\'s decoder cannot read',
                 'group "B" image 1 "b1.bmp": NOT DECODED: a BMP file (326 bytes) that this system\'s decoder cannot read',
                 TRIAL_FAILED.format(n=1)],
         absent=["more than the 8192 x 8192"], code=1),
    case("refused-pattern", lines(*HEAD, "imageGroup A %s.bmp 1 1 L c", "imageGroup B b%d%d.bmp 1 1 L c"),
         files={**screens(), **GROUP_FILES},
         expect=['NOT LOADED: pattern "b%d%d.bmp" refused: it has more than one conversion',
                 'NOT LOADED: pattern "%s.bmp" refused: only integer conversions (d i u o x X',
                 TRIAL_FAILED.format(n=1), DATA_ERROR.format(n=2)],
         code=1),
    case("bad-counts", lines(*HEAD, "imageGroup A a%d.bmp 1 2 L c", "repeat -1"), files={**screens(), **GROUP_FILES},
         expect=["Trials: none, the counts cannot make a trial table (repeat is negative)",
                 "the counts cannot make a trial table (no group image is read)",
                 'message 1: データ準備エラーです (caption "error"): the counts cannot make a trial table'],
         absent=["message 2"], code=1),
    case("reversed-range", lines(*HEAD, "imageGroup A a%d.bmp 5 3 L c"),
         expect=["PROBLEM: first 5 is more than one above last 3", DATA_ERROR.format(n=1)], code=1),
    case("image-sizes", lines("topImage title.bmp", "blankImage blank.bmp", "fixImage fix.png", "imageSize 200 150",
                              "imageGroup A a%d.bmp 1 1 L c"),
         files={"title.bmp": bmp(300, 200), "blank.bmp": bmp(100, 150),
                "fix.png": rgba_png(200, 150, (0, 0, 255, 128)), "a1.bmp": bmp(200, 150)},
         expect=['title image (topImage) "title.bmp": BMP, 300 x 200 pixels, CUT to the 200 x 150 image area',
                 'blank image (blankImage) "blank.bmp": BMP, 100 x 150 pixels, SMALLER than the 200 x 150 image area',
                 'fixation image (fixImage) "fix.png": PNG, 200 x 150 pixels, fits the image area exactly; '
                 '30000 pixels are not fully opaque: they show the button-face colour',
                 "ready: 1 trial"]),
    case("commas", lines(*HEAD, "label a,b", "imageGroup A a%d.bmp 1 1 L x,y"), files={**screens(), **GROUP_FILES},
         expect=['COMMA: label "a,b" holds a comma', 'COMMA: condition "x,y" of group "A" (line 6) holds a comma',
                 "ready: 1 trial"]),
    case("read-only", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"), files={**screens(), **GROUP_FILES},
         read_only=True, expect=["CANNOT WRITE: no new file can be created in this folder: at the end of the run the "
                                 "program saves the result file in ", "ready: 1 trial", SAVED_ELSEWHERE],
         native_expect=["/home/.local/share/rtpresenter instead, and says so"],
         wine_expect=["Documents\\rtpresenter instead, and says so"], code=1),
    case("save-on-escape", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "saveOnEscape 1"),
         files={**screens(), **GROUP_FILES},
         expect=["saveOnEscape 1: a run ended with Escape keeps the answers given so far as "
                 "result<date>_<time>_ended_early.csv   (line 6)", "ready: 1 trial"]),
    # A run killed after two of its three trials (the last one being written), beside the setup.
    case("journal", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"),
         files={**screens(), **GROUP_FILES, JOURNAL: journal_bytes(2) + b"R,3,c,0,"},
         expect=["Journals of runs that did not end", f"JOURNAL {JOURNAL}:",
                 "a run started 2024-03-15 09:30:05 that did not write its result file: 2 of 3 trials ended",
                 "a torn or damaged end of 8 bytes after the last whole line is left out",
                 f"to turn it into a result file here: rtpresenter-check {JOURNAL} (writes "
                 "result20240315_0930_05_incomplete.csv)", "ready: 1 trial"]),
    case("recover", None, files={JOURNAL: journal_bytes(2) + b"R,3,c,0,"}, call=JOURNAL,
         expect=[f"rtpresenter-check: journal {JOURNAL} in ",
                 "written: result20240315_0930_05_incomplete.csv; the journal is removed"],
         after={"result20240315_0930_05_incomplete.csv": b"num,lab,ans(L:0 R:1),rt\r\n1,c,0,431,\r\n2,d,-1,1500,\r\n",
                JOURNAL: None}),
    case("recover-not-a-journal", None, files={JOURNAL: b"not a journal\r\n"}, call=JOURNAL,
         expect=["not a journal that can be recovered: it does not begin with a journal's first records"], code=2,
         after={JOURNAL: b"not a journal\r\n"}),
    case("ctrl-z", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c") + b"\x1a" + lines("repeat 5"),
         files={**screens(), **GROUP_FILES},
         expect=["CTRL-Z: a Ctrl-Z byte on line 6 ends the file for the program: the 11 bytes from there on",
                 "ready: 1 trial"]),
    case("shift-jis", lines(*HEAD) + "imageGroup A a%d.bmp 1 1 L 条件\r\n".encode("cp932"),
         files={**screens(), **GROUP_FILES},
         wine_expect=['condition "条件"'], native_expect=['condition "\\x8F\\xF0\\x8C\\x8F"'], expect=["ready: 1 trial"]),
    case("named-file", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"), files={**screens(), **GROUP_FILES},
         call="other.txt", expect=["other.txt in", "the program reads only a file named setup.txt", "ready: 1 trial"]),
    case("no-argument", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c"), files={**screens(), **GROUP_FILES},
         call="none", expect=["setup.txt in", "ready: 1 trial"]),
    case("missing-argument", None, files={}, call="missing", expect=["there is no file or folder"], code=2),
    # Markers: the port opened and closed, the code table and what makes a recording hard to read.
    case("markers", lines(*HEAD, "imageGroup A a%d.bmp 1 2 L c", "imageGroup B b%d.bmp 1 1 R c", "blankms 100",
                          "fixms 500 8", "markerPort {port}", "markerCode title 10", "markerCode end 10",
                          "markerCode blank 300", "markerCode blink 3", "markerCode stimulus 3",
                          "markerCode stimulus 4", "markerGroup B 21", "markerGroup C 22", "markerCode left 100",
                          "markerCode right 1x"),
         files={**screens(), **GROUP_FILES}, port="pty",
         expect=['markerPort "{port}": a code goes out at each event that has one   (line 9)',
                 "is a serial port", "markerBaud 115200 bps, 8 data bits, no parity, 1 stop bit   (default)",
                 "markerPulsems 10: the lines return to 0 10 ms after each code   (default)",
                 "the port opens now (opened and closed again, nothing sent)",
                 'UNKNOWN EVENT: "blink" is none of title blank fixation stimulus left right noanswer end',
                 "SHADOWED: line 14, nearer the top, also sets markerCode stimulus and wins",
                 'TEXT AFTER THE DIGITS: value 2 "1x" reads as 1',
                 "title: 10", "OUT OF RANGE: blank 300: codes are 1 to 255; this event sends nothing",
                 "fixation: none, sends nothing", "stimulus: 3 (the groups without markerGroup)", "right: 1",
                 'stimulus of group "B": 21', 'stimulus of group "A": 3',
                 'NO SUCH GROUP: markerGroup "C" names no imageGroup',
                 "SHARED CODE: title and end send the same code 10",
                 "PULSE LONGER THAN A SCREEN: markerPulsems 10 is longer than the shortest screen (fixms 8 ms)",
                 "ready: 3 trials"],
         absent=["PORT DOES NOT OPEN", "message 1", "SHARED CODE: right"]),
    case("marker-port-missing", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "markerPort {port}",
                                      "markerCode stimulus 3"),
         files={**screens(), **GROUP_FILES}, port={"native": "/dev/rtp-no-such-port", "wine": "COM42"},
         expect=["PORT DOES NOT OPEN now: no such device",
                 'message 1: マーカー用のポート「{port}」を開けませんでした。デバイスが見つかりません（接続とポートの番号を確かめてください）。'
                 '実行を中止します (caption "エラー"): the marker port does not open now',
                 "then: no run"],
         code=1),
    # A parallel port: no ppdev port here (Linux), no InpOut library (under Wine, loaded for real).
    case("marker-parallel", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "markerPort {port}", "markerCode stimulus 3"),
         files={**screens(), **GROUP_FILES}, port={"native": "/dev/parport0", "wine": "LPT1"},
         expect=['"{port}" is a parallel port', "then: no run"],
         native_expect=["PORT DOES NOT OPEN now: no such device",
                        "マーカー用のポート「/dev/parport0」を開けませんでした。デバイスが見つかりません"],
         wine_expect=["PORT DOES NOT OPEN now: no inpout library (inpoutx64.dll) beside the program or on the path",
                      "マーカー用のポート「LPT1」を開けませんでした。inpout ライブラリ（inpoutx64.dll）が見つかりません"],
         absent=["markerBaud"], code=1),
    # Practice stimuli send their practice group's code; sharing a main group's is no warning.
    case("markers-practice", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "practiceGroup P a%d.bmp 1 1 L p",
                                   "markerPort {port}", "markerCode stimulus 3", "markerGroup P 30", "markerGroup A 30"),
         files={**screens(), **GROUP_FILES}, port="pty",
         expect=['stimulus of group "A": 30', 'stimulus of practice group "P": 30'],
         absent=["NO SUCH GROUP", "SHARED CODE"]),
    case("markers-without-port", lines(*HEAD, "imageGroup A a%d.bmp 1 1 L c", "markerCode stimulus 3"),
         files={**screens(), **GROUP_FILES},
         expect=["markerPort none: no markers are sent   (default)", "note: the marker lines have no effect without markerPort",
                 "ready: 1 trial"],
         absent=["codes, raw bytes"]),
]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_check(args, folder, call, screen, home, limit=None):
    cwd = folder
    if call == "folder":
        target = [folder]
    elif call == "none":
        target = []
    elif call == "missing":
        target = [os.path.join(folder, "no-such-folder")]
    else:
        target = [os.path.join(folder, call)]
    if args.runner == "wine":
        target = [windows_path(t) for t in target]
        argv = [args.wine_run, args.check] + target
    else:
        argv = (["prlimit", f"--as={limit}"] if limit else []) + [args.check] + target
    if screen is None:
        env = dict(os.environ)
        env.pop("DISPLAY", None)  # the Linux tool needs no display
        # The fallback folder it looks at is the cases' own.
        env["HOME"] = home
        env.pop("XDG_DATA_HOME", None)
    else:
        env = screen.env
    # Output to files, not pipes: Wine helpers that outlive the program would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=300).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8", "replace").replace("\r\n", "\n"), err.read().decode("utf-8", "replace")


def run_case(args, entry, scratch, screen, procs):
    folder = os.path.join(scratch, entry["name"])
    os.mkdir(folder)
    mount = None
    if entry["native_only"] and args.runner != "native":
        return ["skipped: native only"], ""
    if entry["limit"]:
        # A sanitizer build reserves terabytes of address space and cannot run under a limit.
        linked = subprocess.run(["ldd", args.check], capture_output=True, text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            return ["skipped: a sanitizer build cannot run with its address space limited"], ""
    if entry["vblanks"]:
        os.mkdir(folder + "-x")
        screen = e2e.Screen(procs, folder + "-x", ("--fps", str(entry["vblanks"])))
    pty = None
    try:
        if entry["port"] == "pty":
            pty = os.openpty()
            port = os.ttyname(pty[1])
            if args.runner == "wine":
                tool = os.path.join(os.path.dirname(args.wine_run), "wine-com-port")
                subprocess.run(["bash", tool, "COM5", port], env=screen.env, check=True, capture_output=True, timeout=120)
                port = "COM5"
        elif entry["port"]:
            port = entry["port"][args.runner]
        if entry["port"]:
            entry = dict(entry, setup=entry["setup"].replace(b"{port}", port.encode()),
                         expect=[text.replace("{port}", port) for text in entry["expect"]])
        if entry["read_only"]:
            mount = hostile.Mount(folder, "4m")
        for name, data in entry["files"].items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
        if entry["setup"] is not None:
            name = entry["call"] if entry["call"] not in ("folder", "none", "missing") else "setup.txt"
            with open(os.path.join(folder, name), "wb") as out:
                out.write(entry["setup"])
        if entry["read_only"]:
            if mount.mounted:
                mount.read_only()
            elif os.geteuid() != 0:
                os.chmod(folder, 0o555)
            else:
                return ["skipped: needs a tmpfs mount to make a folder read-only for root"], ""
        code, out, err = run_check(args, folder, entry["call"], screen, os.path.join(scratch, "home"), entry["limit"])
        after = {name: (open(os.path.join(folder, name), "rb").read() if os.path.exists(os.path.join(folder, name))
                        else None) for name in entry["after"]}
    finally:
        if mount is not None:
            mount.close()
        if pty is not None:
            os.close(pty[0])
            os.close(pty[1])
        os.chmod(folder, 0o755)
    problems = []
    # Names differ only in case: found on Windows, not on Linux.
    expected = entry["code"][args.runner] if isinstance(entry["code"], dict) else entry["code"]
    if code != expected:
        problems.append(f"exit code {code}, expected {expected}")
    wanted = entry["expect"] + entry["wine_expect" if args.runner == "wine" else "native_expect"]
    for text in wanted:
        if text not in out:
            problems.append(f"missing: {text}")
    for text in entry["absent"]:
        if text in out:
            problems.append(f"unexpected: {text}")
    for name, data in entry["after"].items():
        if after[name] != data:
            problems.append(f"afterwards {name} holds {after[name]!r}, expected {data!r}")
    return problems, out + (("\n--- stderr ---\n" + err) if err.strip() else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--runner", choices=("native", "wine"), default="native")
    parser.add_argument("--wine-run")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    args.check = os.path.abspath(args.check)
    if args.runner == "wine":
        if not args.wine_run:
            parser.error("--runner wine needs --wine-run")
        args.wine_run = os.path.abspath(args.wine_run)
    selected = [c for c in CASES if not args.cases or c["name"] in args.cases]
    scratch = tempfile.mkdtemp(prefix="rtp-check-table-")
    failed = []
    procs = e2e.Processes()
    try:
        # Under Wine the check gets a display of its own and a Wine server for it, which ends with
        # the cases: nothing of it is left for later tests.
        screen = None
        if args.runner == "wine":
            screen = e2e.Screen(procs, scratch)
            e2e.wine_session(procs, screen)
        failed = run_cases(args, selected, scratch, screen, procs)
    finally:
        procs.stop_all()
    if failed:
        print(f"FAILED: {', '.join(failed)}; scratch directory kept: {scratch}")
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"all {len(selected)} cases passed")
    return 0


def run_cases(args, selected, scratch, screen, procs):
    failed = []
    for entry in selected:
        problems, out = run_case(args, entry, scratch, screen, procs)
        skipped = problems and problems[0].startswith("skipped")
        status = "SKIP" if skipped else "FAIL" if problems else "ok"
        print(f"{status:4} {entry['name']}", flush=True)
        if problems and not skipped:
            failed.append(entry["name"])
            for problem in problems:
                print(f"     {problem}")
            print(re.sub(r"(?m)^", "     | ", out))
        elif args.verbose:
            print(re.sub(r"(?m)^", "     | ", out))
    return failed


if __name__ == "__main__":
    sys.exit(main())
