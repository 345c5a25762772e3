#!/usr/bin/env python3
# Checks that a machine with nothing but `install-deps --native` configures and builds the Linux program.
"""Two checks that an earlier full install cannot hide.

configure: configures the linux preset's settings into a scratch directory with the X11 libraries
    of the test and benchmark tools made unfindable (CMAKE_DISABLE_FIND_PACKAGE_X11); it must succeed
    and say in one line that those tools are skipped.
packages: every Debian package whose files the configure and build of the program and its tests
    use is installed by `install-deps --native` or pulled in by what it installs (Depends and
    Pre-Depends, as apt installs them without recommends), or is on every Debian system anyway
    (essential or required). The targets counted are those a configure without the tools' X11
    libraries still has; the files are the compiler's record of every header those targets'
    objects read in the real build, the libraries they link, and the tools the configure found.

Usage: native_deps.py configure|packages --source DIR --build DIR --scratch DIR
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

NOTICE = re.compile(r"^-- X11 test tools: .*skipped$", re.M)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def scratch_configure(source, scratch):
    """Configures the linux preset into an empty scratch directory with no X11 for the benchmark."""
    shutil.rmtree(scratch, ignore_errors=True)
    done = run(["cmake", "-S", source, "--preset", "linux", "-B", scratch, "-DCMAKE_DISABLE_FIND_PACKAGE_X11=ON"])
    return done.returncode, done.stdout + done.stderr


def check_configure(args):
    code, output = scratch_configure(args.source, args.scratch)
    problems = []
    if code != 0:
        problems.append(f"the configure failed (exit code {code})")
    notices = NOTICE.findall(output)
    if len(notices) != 1:
        problems.append(f"expected one line saying the X11 test tools are skipped, found {len(notices)}")
    targets = open(os.path.join(args.scratch, "build.ninja")).read() if code == 0 else ""
    for tool in ("rtp_bench_probe", "rtp_bench_yardstick", "window_tests"):
        if tool in targets:
            problems.append(f"{tool} is still a target without its libraries")
    if problems:
        print(output)
        for problem in problems:
            print(f"FAIL: {problem}")
        return 1
    print(notices[0])
    print("PASS: the linux preset configures without the benchmark's X11 libraries")
    return 0


# ---------------------------------------------------------------- what the build uses

def mandatory_outputs(scratch):
    """The objects of every target that a configure without the benchmark's X11 libraries has."""
    listing = run(["ninja", "-C", scratch, "-t", "targets", "all"], check=True).stdout
    return {line.split(": ")[0] for line in listing.splitlines() if line.split(": ")[0].endswith(".o")}


def headers_read(build, objects, inside):
    """Headers outside the source and build trees that the compiler recorded for `objects`."""
    listing = run(["ninja", "-C", build, "-t", "deps"], check=True).stdout
    files, seen, current = set(), set(), None
    for line in listing.splitlines():
        if line and not line[0].isspace():
            current = line.split(":")[0]
            current = current if current in objects else None
            if current:
                seen.add(current)
        elif current and line.strip():
            path = line.strip()
            if os.path.isabs(path) and not any(path.startswith(root + os.sep) for root in inside):
                files.add(os.path.normpath(path))
    return files, objects - seen


def libraries_linked(scratch):
    """The libraries on the link lines of the scratch configure's targets, as files."""
    text = open(os.path.join(scratch, "build.ninja")).read()
    files = set()
    for line in re.findall(r"^\s+LINK_LIBRARIES = (.*)$", text, re.M):
        for token in shlex.split(line):
            if token.startswith("-l"):
                found = run(["c++", f"-print-file-name=lib{token[2:]}.so"]).stdout.strip()
                if os.path.isabs(found):
                    files.add(os.path.normpath(found))
            elif os.path.isabs(token) and os.path.exists(token):
                files.add(token)
    return files


def configure_files(scratch):
    """The tools and libraries that the configure found (the cache's file paths)."""
    files = set()
    for line in open(os.path.join(scratch, "CMakeCache.txt"), errors="replace"):
        m = re.match(r"^([A-Za-z0-9_]+):(FILEPATH|INTERNAL)=(/.*)$", line.rstrip("\n"))
        if m and (m.group(2) == "FILEPATH" or m.group(1) == "CMAKE_COMMAND") and os.path.isfile(m.group(3)):
            files.add(m.group(3))
    return files


# ---------------------------------------------------------------- packages

def owners(paths):
    """{path: package} for the paths that an installed package holds, found with dpkg -S."""
    found = {}
    paths = sorted(paths)
    for start in range(0, len(paths), 500):
        out = run(["dpkg", "-S", *paths[start:start + 500]]).stdout
        for line in out.splitlines():
            if line.startswith("diversion "):
                continue
            names, _, path = line.partition(": ")
            found.setdefault(path, names.split(",")[0].strip().split(":")[0])
    return found


def package_of_each(files):
    """{file: package}, and the files no package holds. A file is looked up as named, then as what
    its links lead to, then (for a program the configure found elsewhere, say a version manager's
    shim) as the program of the same name in /usr/bin, where a fresh system has it."""
    candidates = {f: [f, os.path.realpath(f)] for f in files}
    for f in files:
        if os.access(f, os.X_OK) and not f.endswith((".so", ".a")):
            usr_bin = os.path.join("/usr/bin", os.path.basename(f))
            candidates[f] += [usr_bin, os.path.realpath(usr_bin)]
    known = owners({c for names in candidates.values() for c in names if os.path.exists(c)})
    packages, unowned = {}, []
    for f, names in candidates.items():
        owner = next((known[c] for c in names if c in known), None)
        if owner:
            packages[f] = owner
        else:
            unowned.append(f)
    return packages, unowned


def split_names(field):
    """[[name, ...], ...]: the alternatives of each entry of a Depends-style field, without versions or arch."""
    groups = []
    for entry in field.split(","):
        names = [re.sub(r"\s*\(.*?\)|:\S+", "", alt).strip() for alt in entry.split("|")]
        names = [n for n in names if n]
        if names:
            groups.append(names)
    return groups


def closure(listed):
    """The listed packages, what they pull in as installed here, and what every Debian system has."""
    fmt = "${Package}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n"
    installed, providers, base = {}, {}, set()
    for line in run(["dpkg-query", "-W", "-f", fmt], check=True).stdout.splitlines():
        name, status, essential, priority, provides, depends = line.split("\t")
        if not status.startswith("ii"):
            continue
        installed[name] = split_names(depends)
        for (virtual, *_) in split_names(provides):
            providers.setdefault(virtual, set()).add(name)
        if essential == "yes" or priority == "required":
            base.add(name)
    missing = [p for p in listed if p not in installed]
    todo, reached = list(listed) + sorted(base), set()
    while todo:
        name = todo.pop()
        if name in reached or name not in installed:
            continue
        reached.add(name)
        for alternatives in installed[name]:
            for alt in alternatives:
                todo += [alt] if alt in installed else sorted(providers.get(alt, ()))
    return reached, missing


def check_packages(args):
    code, output = scratch_configure(args.source, args.scratch)
    if code != 0:
        print(output)
        print("FAIL: the linux preset does not configure without the benchmark's X11 libraries, so every "
              "package the benchmark needs is needed by the configure itself")
        return 1
    objects = mandatory_outputs(args.scratch)
    inside = [os.path.realpath(args.source), os.path.realpath(args.build), os.path.realpath(args.scratch)]
    headers, unbuilt = headers_read(args.build, objects, inside)
    if unbuilt:
        print(f"FAIL: {len(unbuilt)} objects have no dependency record in {args.build} (build it first), "
              f"e.g. {sorted(unbuilt)[0]}")
        return 1
    files = headers | libraries_linked(args.scratch) | configure_files(args.scratch)
    packages, unowned = package_of_each(files)
    listed = run(["bash", os.path.join(args.source, "scripts", "install-deps"), "--list", "native"],
                 check=True).stdout.split()
    reached, not_installed = closure(listed)
    problems = []
    if not_installed:
        problems.append(f"not installed here, so their dependencies cannot be followed: {' '.join(not_installed)} "
                        "(run bash scripts/install-deps --native)")
    outside = {}
    for f, package in packages.items():
        if package not in reached:
            outside.setdefault(package, []).append(f)
    for package, used in sorted(outside.items()):
        problems.append(f"{package} is not installed by install-deps --native nor pulled in by what it installs; "
                        f"the build uses {', '.join(sorted(used)[:3])}{' ...' if len(used) > 3 else ''}")
    if unowned:
        problems.append(f"files of no Debian package: {', '.join(sorted(unowned)[:5])}")
    if problems:
        for problem in problems:
            print(f"FAIL: {problem}")
        return 1
    used = sorted(set(packages.values()))
    print(f"PASS: {len(files)} files ({len(headers)} headers) from {len(used)} packages, all within what the "
          f"{len(listed)} packages of install-deps --native bring: {' '.join(used)}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=("configure", "packages"))
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--scratch", required=True)
    args = parser.parse_args()
    for tool in ("dpkg", "dpkg-query", "ninja", "cmake"):
        if shutil.which(tool) is None:
            print(f"{tool} is not there: not a Debian-like system; skipping")
            return 77
    return check_configure(args) if args.check == "configure" else check_packages(args)


if __name__ == "__main__":
    sys.exit(main())
