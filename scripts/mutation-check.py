#!/usr/bin/env python3
"""Plants each fault of the lists in scripts/ (AREAS below: the plugin, the
checker, the host library, the NEON layer, the DLL's load configuration and
the checker's Windows code) in a copy of the tree, one at a time, rebuilds,
runs the tests that can see it and prints which faults it caught.

    scripts/mutation-check.py [--all-tests] [--only NAME,...] [--list FILE ...] [--preset NAME]

Each list is planted in the build of its own preset (the NEON faults in the
aarch64 build under qemu, the Windows ones in the Windows build under Wine);
--preset puts every list given in that one instead. Each fault names an exact
snippet of the sources and what it becomes. The snippet is found by searching
the list's folder (src/, host/ or host/include/) for it, so faults follow code
that moves between files; a snippet found nowhere or more than once is an
error, reported before anything is built. The copy and its builds live in
build/mutation/ and are reused from one run to the next, so a rebuild is
incremental. Not run by CI: it takes a while.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutation"
TREE = WORK / "tree"
SOURCE_SUFFIXES = {".cpp", ".h"}
# What a fault in the plugin's sources can change: the plugin and the tests
# that load it or link its code, rebuilt for each fault. Left out: lint (it would judge the planted
# line's style, not its behaviour), the header and package checks (they
# never see src/), the checker's own fixtures, the stack-usage check (it
# needs a second build of every source), the benchmark smoke run and the
# reproducibility check (it builds a clean checkout from git, which the copy
# is not, and never sees the planted fault).
TARGETS = ["marrowfinch", "plugin_tests", "no_heap_test", "vesk-host"]
EXCLUDED_TESTS = (r"^(lint\.|header\.|package\.|bench\.|binary\.stack_usage$|reproducible\.|"
                  r"host\.check\.catches\.|host\.check\.passes_a_second)")
# Each list: the folder its snippets are found in, the preset whose build has
# that code, what a fault there rebuilds, and the tests run on it (ctest -R,
# -E); a list not named here is refused, so a new list gets its entry. A fault in the checker
# is for the checker's own tests (tests/host) to catch: they hold it to the
# plugin and to the faulty fixtures.
AREAS = {
    "mutations.txt": ("src", "default", TARGETS, None, EXCLUDED_TESTS),
    "mutations-host.txt": ("host", "default", ["vesk-host", "vesk_host_unit_tests"], r"^host\.",
                           None),
    # The host library is header-only: a fault there is for its own tests
    # (tests/host_library), rebuilt with it. Left out: the tests that run
    # vesk-host, which is not rebuilt for each fault (its many files take
    # the headers in).
    "mutations-host-library.txt": ("host/include", "default", ["host_library_test"],
                                   r"^host_library\.", r"^host_library\.vesk_host_"),
    # The NEON layer and the block kernel on it, under qemu-user.
    "mutations-aarch64.txt": ("src", "linux-aarch64", TARGETS, None, EXCLUDED_TESTS),
    # The DLL's load configuration, under Wine.
    "mutations-windows.txt": ("src", "windows-x64", TARGETS, None, EXCLUDED_TESTS),
    # The checker's Windows code, for the Windows build's tests of
    # vesk-host.exe under Wine.
    "mutations-windows-host.txt": ("host", "windows-x64", ["vesk-host"],
                                   r"^binary\.windows_.*_in_vesk_host$", None),
}


def sync_copy():
    """Makes TREE hold what ROOT holds (but its build folders and .git),
    writing only the files whose content differs."""
    def wanted(relative):
        return relative.parts[0] not in ("build", ".git")

    present = set()
    for path in ROOT.rglob("*"):
        relative = path.relative_to(ROOT)
        if not wanted(relative) or path.is_dir():
            continue
        present.add(relative)
        copy = TREE / relative
        if copy.is_file() and copy.read_bytes() == path.read_bytes():
            continue
        copy.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(path, copy)
        shutil.copymode(path, copy)
    for copy in list(TREE.rglob("*")):
        relative = copy.relative_to(TREE)
        if wanted(relative) and copy.is_file() and relative not in present:
            copy.unlink()


def read_faults(path):
    """Records separated by blank lines; 'key: value' lines; 'also: text'
    continues the value before it on a new line. Keys: name, what, find,
    replace, observable (optional: 'no, because ...')."""
    faults, record, last = [], {}, None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            if record:
                faults.append(record)
            record, last = {}, None
            continue
        key, sep, value = line.partition(": ")
        if not sep and line.endswith(":"):
            key, value = line[:-1], ""
        elif not sep:
            sys.exit(f"{path}:{number}: expected 'key: value'")
        if key == "also":
            if last is None:
                sys.exit(f"{path}:{number}: 'also' continues nothing")
            record[last] += "\n" + value
        else:
            record[key], last = value, key
    if record:
        faults.append(record)
    for fault in faults:
        for key in ("name", "find", "replace"):
            if key not in fault:
                sys.exit(f"{path}: fault {fault.get('name', '?')} has no '{key}'")
        if path.name not in AREAS:
            sys.exit(f"{path}: not a list that mutation-check.py knows (see AREAS)")
        fault["list"] = path.name
    return faults


def source_files(tree, folder):
    return sorted(p for p in (tree / folder).rglob("*") if p.suffix in SOURCE_SUFFIXES)


def locate(faults, tree):
    """The one file that holds each snippet, or the errors."""
    located, errors = [], []
    for fault in faults:
        texts = {p: p.read_text(encoding="utf-8")
                 for p in source_files(tree, AREAS[fault["list"]][0])}
        hits = [(p, t.count(fault["find"])) for p, t in texts.items() if fault["find"] in t]
        total = sum(count for _, count in hits)
        if total != 1:
            where = ", ".join(f"{p.relative_to(tree)} x{c}" for p, c in hits) or "nowhere"
            errors.append(f"{fault['name']}: snippet found {total} times ({where})")
        else:
            located.append((fault, hits[0][0]))
    return located, errors


def run(command, log, timeout=None, cwd=TREE):
    """Runs a command in its own process group, output to `log`; returns
    (exit status or None on timeout, output)."""
    with open(log, "w", encoding="utf-8") as out:
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            status = None
    return status, Path(log).read_text(encoding="utf-8", errors="replace")


def failed_tests(output):
    failed = []
    for line in output.splitlines():
        # A name may be followed by gtest's "  # GetParam() = ..." note.
        match = re.search(r"Test +#\d+: (\S+).*? \.+\**\s*(Failed|Timeout|Exception|Not Run|"
                          r"SEGFAULT|Subprocess aborted|Child aborted)", line)
        if match:
            failed.append(match.group(1))
    return failed


PRESET = "default"


def known_targets():
    """The targets the preset's build has: a build without tests, or for
    another system, lacks some of those the lists name."""
    listing = subprocess.run(["cmake", "--build", "--preset", PRESET, "--target", "help"],
                             cwd=TREE, capture_output=True, text=True, check=False).stdout
    return {line.split(":")[0].strip() for line in listing.splitlines() if ": " in line}


def build(log, targets=TARGETS):
    command = ["cmake", "--build", "--preset", PRESET, "--parallel", "2"]
    if targets:
        known = known_targets()
        command += ["--target", *[target for target in targets if target in known]]
    status, output = run(command, log, timeout=3600)
    return status == 0, output


def test(args, log, area):
    # ctest runs the tests that took longest last time first; in the order
    # they are declared instead, a fault meets the quick tests before the
    # long sweeps, and a run that stops at the first failure stops soon.
    (TREE / "build" / PRESET / "Testing" / "Temporary" / "CTestCostData.txt").unlink(missing_ok=True)
    command = ["ctest", "--preset", PRESET, "--parallel", "2",
               "--timeout", str(args.test_timeout)]
    _, _, _, included, excluded = AREAS[area]
    command += ["-R", included] if included else []
    command += ["-E", excluded] if excluded else []
    if not args.all_tests:
        command.append("--stop-on-failure")
    status, output = run(command, log, timeout=args.mutant_timeout)
    return status, output


def shorten(names, limit=4):
    shown = [re.sub(r"^Sweeps/EveryPath\.", "", n) for n in names[:limit]]
    more = len(names) - limit
    return ", ".join(shown) + (f" and {more} more" if more > 0 else "")


def plant(args, fault, found_in, logs):
    """Plants one fault in the copy, rebuilds, tests and takes it out again;
    returns its row of the table."""
    target = TREE / found_in.relative_to(ROOT)
    original = target.read_text(encoding="utf-8")
    target.write_text(original.replace(fault["find"], fault["replace"]), encoding="utf-8")
    name = fault["name"]
    observable = not fault.get("observable", "").startswith("no")
    try:
        ok, output = build(logs / f"{PRESET}.{name}.build.log", AREAS[fault["list"]][2])
        if not ok:
            verdict, tests = "does not build", ""
        else:
            status, output = test(args, logs / f"{PRESET}.{name}.test.log", fault["list"])
            tests = failed_tests(output)
            if status is None:
                verdict = "caught (suite cut short)" if tests else "TIMED OUT"
            elif status != 0:
                verdict = "caught" if tests else "caught (no test named)"
            else:
                verdict = "NOT CAUGHT"
            tests = shorten(tests)
    finally:
        target.write_text(original, encoding="utf-8")
    if not observable:
        verdict = ("not observable" if verdict == "NOT CAUGHT"
                   else f"{verdict}, yet marked not observable")
    return name, str(found_in.relative_to(ROOT)), verdict, tests, observable


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", type=Path, action="append",
                        help="a list of faults (default: every list of AREAS)")
    parser.add_argument("--only", help="comma-separated fault names")
    parser.add_argument("--all-tests", action="store_true",
                        help="run every test on each fault (default: stop at the first failure)")
    parser.add_argument("--test-timeout", type=int, default=300, help="seconds per test")
    parser.add_argument("--mutant-timeout", type=int, default=1800,
                        help="seconds for the whole suite on one fault")
    parser.add_argument("--preset",
                        help="the configure, build and test preset for every list given "
                             "(default: each list's own)")
    args = parser.parse_args()
    global PRESET

    lists = args.list or [ROOT / "scripts" / name for name in AREAS]
    faults = [fault for path in lists for fault in read_faults(path)]
    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - {f["name"] for f in faults}
        if unknown:
            sys.exit("no such fault in " + ", ".join(str(path) for path in lists) + ": "
                     + ", ".join(sorted(unknown)))
        faults = [f for f in faults if f["name"] in wanted]
    located, errors = locate(faults, ROOT)
    if errors:
        for error in errors:
            print(f"error: {error}", file=sys.stderr)
        sys.exit(2)

    # A copy of the tree as it is now, uncommitted changes included. Only
    # files whose content differs are written (with a fresh time stamp), so
    # the builds there stay incremental and never trust an old object.
    sync_copy()
    logs = WORK / "logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir()
    by_preset = {}
    for fault, found_in in located:
        by_preset.setdefault(args.preset or AREAS[fault["list"]][1], []).append((fault, found_in))

    rows = []
    started = time.monotonic()
    for PRESET, planted in by_preset.items():
        status, _ = run(["cmake", "--preset", PRESET], logs / f"{PRESET}.configure.log")
        if status != 0:
            sys.exit(f"configuring the copy failed, see {logs / f'{PRESET}.configure.log'}")
        # Everything once (the checker's fixtures too); then each fault
        # rebuilds only what its code goes into.
        ok, _ = build(logs / f"{PRESET}.baseline.build.log", targets=None)
        if not ok:
            sys.exit(f"the unchanged copy does not build with {PRESET}, see "
                     f"{logs / f'{PRESET}.baseline.build.log'}")
        for area in sorted({fault["list"] for fault, _ in planted}):
            status, output = test(argparse.Namespace(**{**vars(args), "all_tests": True}),
                                  logs / f"{PRESET}.baseline.{area}.test.log", area)
            if status != 0:
                sys.exit(f"the unchanged copy fails its own suite with {PRESET}: "
                         + shorten(failed_tests(output)))
        for fault, found_in in planted:
            rows.append(plant(args, fault, found_in, logs))
            name, _, verdict, tests, _ = rows[-1]
            print(f"[{len(rows)}/{len(located)}, {time.monotonic() - started:.0f} s] {name}: "
                  f"{verdict}" + (f" ({tests})" if tests else ""), flush=True)

    print()
    width = max(len(r[0]) for r in rows)
    file_width = max(len(r[1]) for r in rows)
    print(f"{'fault':<{width}}  {'file':<{file_width}}  result")
    for name, path, verdict, tests, _ in rows:
        print(f"{name:<{width}}  {path:<{file_width}}  {verdict}" + (f": {tests}" if tests else ""))
    counted = [r for r in rows if r[4] and r[2] != "does not build"]
    caught = [r for r in counted if r[2].startswith("caught")]
    print()
    print(f"caught {len(caught)} of {len(counted)} observable faults"
          f" ({100 * len(caught) / max(len(counted), 1):.0f} %);"
          f" {sum(1 for r in rows if not r[4])} marked not observable,"
          f" {sum(1 for r in rows if r[2] == 'does not build')} did not build")
    for fault in (r for r in counted if not r[2].startswith("caught")):
        print(f"survived: {fault[0]}")
    sys.exit(0 if len(caught) == len(counted) else 1)


if __name__ == "__main__":
    main()
