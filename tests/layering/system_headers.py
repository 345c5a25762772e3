#!/usr/bin/env python3
"""The layering rule: outside src/platform/ the code is portable C++.

Every file under the source folders given (default: the project's src/), except those under their
platform/ folder, may include only standard C++ headers (and the C library's, which C++ carries)
and the project's own headers; a system or toolkit header (windows.h, SDL.h, X11/Xlib.h, unistd.h,
sys/stat.h, ...) fails the test, in angle brackets or in quotes, and so do a header private to one
platform folder (platform/win32/..., which brings its system headers along) and a test of the
system in the preprocessor (#ifdef _WIN32, defined(__linux__)). And the other way: a file under
platform/ includes no project header from outside it (app/app.h, model/texts.h, ...), since the
platform never calls up into the program; texts reach it as arguments. And inside the program the
layers stack: model/ at the bottom; setup/, stimuli/ and results/ over it; run/ over those; app/ on
top. A layer includes only its own headers and those of the layers below (results/ never reaches
into run/).

Usage: system_headers.py [SRC...]   exit 0 when every file keeps the rule, 1 otherwise
       system_headers.py --self-test
"""

import os
import re
import sys
import tempfile

STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits
list locale map memory memory_resource mutex new numbers numeric optional ostream print queue random
ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span spanstream
sstream stack stacktrace stdexcept stdfloat stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h signal.h
stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
""".split())

SYSTEM_MACROS = r"_WIN32|_WIN64|__linux__|__unix__|__APPLE__|__MINGW32__|__MINGW64__|__CYGWIN__"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONDITION = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b.*\b(" + SYSTEM_MACROS + r")\b")
SOURCE_ENDINGS = (".h", ".hpp", ".inl", ".c", ".cc", ".cpp")
# The program's layers and those each may include besides its own (and platform/, and the standard).
LAYERS = {
    "model": set(),
    "setup": {"model"},
    "stimuli": {"model"},
    "results": {"model"},
    "run": {"model", "setup", "stimuli", "results"},
    "app": {"model", "setup", "stimuli", "results", "run"},
}


def findings(src):
    """(path, line number, what) for every break of the rule under `src`."""
    src = os.path.abspath(src)
    platform = os.path.join(src, "platform")
    found = []
    for folder, subfolders, files in os.walk(src):
        if os.path.abspath(folder) == platform:
            found += upward_includes(platform, src)
            subfolders[:] = []
            continue
        subfolders.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    include = INCLUDE.match(line)
                    if include:
                        quoted, header = include.group(1) == '"', include.group(2).strip()
                        own = quoted and (os.path.isfile(os.path.join(src, header)) or
                                          os.path.isfile(os.path.join(folder, header)))
                        if not own and header not in STANDARD:
                            found.append((path, number, f"{line.strip()}: not a standard or project header"))
                        elif own and re.match(r"platform/[^/]+/", header):
                            # A backend's or an OS's own header carries its system headers along.
                            found.append((path, number, f"{line.strip()}: a header private to one platform folder"))
                        elif own and quoted:
                            layer = os.path.relpath(folder, src).split(os.sep)[0]
                            target = header.split("/")[0] if "/" in header else layer
                            if layer in LAYERS and target in LAYERS and target != layer and target not in LAYERS[layer]:
                                found.append((path, number, f"{line.strip()}: {layer}/ reaches up into {target}/"))
                    condition = CONDITION.match(line)
                    if condition:
                        found.append((path, number, f"tests the system ({condition.group(1)})"))
    return found


def upward_includes(platform, src):
    """(path, line number, what) for every project header outside platform/ that platform/ includes."""
    found = []
    for folder, subfolders, files in os.walk(platform):
        subfolders.sort()
        for name in sorted(f for f in files if f.endswith(SOURCE_ENDINGS)):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    include = INCLUDE.match(line)
                    if include and include.group(1) == '"':
                        header = include.group(2).strip()
                        if os.path.isfile(os.path.join(src, header)) and not header.startswith("platform/"):
                            found.append((path, number, f"{line.strip()}: the platform includes the program"))
    return found


def check(sources):
    found = [f for src in sources for f in findings(src)]
    for path, number, what in found:
        print(f"{path}:{number}: {what}")
    if found:
        print("Only src/platform/ may reach the system: move this into a platform header, or reach it "
              "through one (see docs/architecture.md).")
        return 1
    print(f"layering: {', '.join(sources)}: only standard and project headers outside platform/, "
          "nothing of the program's inside it, and every layer over the ones it includes")
    return 0


def self_test():
    """Plants each kind of break in a scratch tree; each must be found, and nothing else."""
    planted = {
        "app/windows.cpp": "#include <windows.h>\n",
        "app/gdiplus.cpp": "#include <gdiplus.h>\n",
        "app/imm.cpp": "#  include <imm.h>\n",
        "app/sdl.cpp": "#include <SDL.h>\n",
        "app/sdl_quoted.cpp": '#include "SDL_image.h"\n',
        "app/sdl2.cpp": "#include <SDL2/SDL.h>\n",
        "check/xlib.h": "#pragma once\n#include <X11/Xlib.h>\n",
        "check/xcb.cpp": "#include <xcb/xcb.h>\n",
        "run/unistd.cpp": "#include <unistd.h>\n",
        "run/pthread.cpp": "#include <pthread.h>\n",
        "run/sys_stat.cpp": "#include <sys/stat.h>\n",
        "run/fcntl.cpp": "#include <fcntl.h>\n",
        "run/dirent.cpp": "#include <dirent.h>\n",
        "run/ifdef.cpp": "#ifdef _WIN32\n#endif\n",
        "run/if_defined.cpp": "#if defined(FOO) || defined(__linux__)\n#endif\n",
        "run/backend_private.cpp": '#include "platform/win32/wide_text.h"\n',
        "platform/sdl/entry.cpp": '#include <SDL.h>\n#include "app/app.h"\n',
        "platform/win32/texts.cpp": '#include "model/texts.h"\n',
        "results/upward.cpp": '#include "run/clock.h"\n',
        "model/upward.h": '#pragma once\n#include "app/app.h"\n',
    }
    allowed = {
        "app/portable.cpp": ('#include <string>\n#include <cstdint>\n#include <filesystem>\n#include <stdint.h>\n'
                             '#include "app/portable.h"\n#include "portable.h"\n#include "platform/platform.h"\n'
                             "// #include <windows.h> in a comment\n#ifdef RTP_HAVE_X11_TOOLS\n#endif\n"),
        "app/portable.h": "#pragma once\n",
        "app/app.h": "#pragma once\n",
        "app/over_all.cpp": '#include "run/clock.h"\n#include "model/texts.h"\n#include "results/log.h"\n',
        "run/clock.h": '#pragma once\n#include "model/texts.h"\n#include "results/log.h"\n',
        "results/log.h": '#pragma once\n#include "model/texts.h"\n',
        "model/texts.h": "#pragma once\n",
        "platform/platform.h": "#pragma once\n#include <cstdint>\n",
        "platform/win32/backend.cpp": '#include <windows.h>\n#include "platform/win32/wide_text.h"\n#ifdef _WIN32\n#endif\n',
        "platform/win32/wide_text.h": "#pragma once\n#include <windows.h>\n",
        "platform/sdl/backend.cpp": "#include <SDL.h>\n#include <X11/Xlib.h>\n#include <unistd.h>\n",
        "app/notes.txt": "#include <windows.h>\n",
    }
    with tempfile.TemporaryDirectory() as scratch:
        src = os.path.join(scratch, "src")
        for relative, text in {**planted, **allowed}.items():
            path = os.path.join(src, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(text)
        got = {os.path.relpath(path, src) for path, _, _ in findings(src)}
    missed = sorted(set(planted) - got)
    wrong = sorted(got - set(planted))
    for name in missed:
        print(f"not found: {name}: {planted[name].strip()}")
    for name in wrong:
        print(f"found, but keeps the rule: {name}")
    if missed or wrong:
        return 1
    print(f"self-test: all {len(planted)} planted breaks found, {len(allowed)} allowed files passed")
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    sources = argv or [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")]
    return check([os.path.normpath(s) for s in sources])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
