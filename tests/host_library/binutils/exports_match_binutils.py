#!/usr/bin/env python3
"""Holds the host library's exports to binutils over the system's libraries.

    exports_match_binutils.py PRINT NM OBJDUMP [--count N]

PRINT is print_exports. A sample of the ELF libraries under the system's
library folders, and of the PE DLLs Wine brings where it is installed, N of
each at most, spread evenly over their names, is read by PRINT and by
`nm -D --defined-only` (ELF) or `objdump -p` (PE). Exits 77 (skipped) when
the system has no such library, 1 on any file whose names differ.
"""
import glob
import os
import re
import subprocess
import sys

ELF_FOLDERS = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64"]
PE_FOLDERS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"]


def sample(paths, count):
    paths = sorted(set(p for p in paths if os.path.isfile(p) and not os.path.islink(p)))
    step = max(1, len(paths) // count) if count else 1
    return paths[::step][:count]


def printed(program, paths):
    facts = {}
    current = None
    out = subprocess.run([program, *paths], check=True, capture_output=True).stdout
    for line in out.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition(" ")
        if key == "file":
            current = facts.setdefault(value, {"status": None, "exports": set()})
        elif key == "status":
            current["status"] = value
        elif key == "export":
            current["exports"].add(value)
    return facts


def nm_exports(nm, path):
    out = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True)
    if out.returncode != 0:
        return None
    names = set()
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        fields = line.split()
        if len(fields) >= 3:
            names.add(re.sub(r"@.*", "", fields[2]))
    return names


def objdump_exports(objdump, path):
    out = subprocess.run([objdump, "-p", path], capture_output=True)
    if out.returncode != 0:
        return None
    text = out.stdout.decode("utf-8", "replace")
    names = set()
    in_table = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not match:
                break
            names.add(match.group(1))
    return names


def main():
    args = sys.argv[1:]
    count = 150
    if "--count" in args:
        at = args.index("--count")
        count = int(args[at + 1])
        del args[at:at + 2]
    program, nm, objdump = args
    elf = sample([p for f in ELF_FOLDERS for p in glob.glob(f + "/*.so*")], count)
    pe = sample([p for f in PE_FOLDERS for p in glob.glob(f + "/*.dll")], count)
    if not elf and not pe:
        print("no system libraries to compare with")
        return 77
    facts = printed(program, elf + pe)
    problems = []
    compared = 0
    for paths, expected_of in ((elf, lambda p: nm_exports(nm, p)),
                               (pe, lambda p: objdump_exports(objdump, p))):
        for path in paths:
            expected = expected_of(path)
            if expected is None:
                continue  # not a file binutils reads either
            got = facts.get(path, {"status": "missing", "exports": set()})
            compared += 1
            if got["exports"] != expected:
                problems.append(f"{path}: {got['status']}: binutils alone "
                                f"{sorted(expected - got['exports'])[:5]}, reader alone "
                                f"{sorted(got['exports'] - expected)[:5]}")
    for problem in problems:
        print(problem)
    print(f"{compared} files compared ({len(elf)} ELF, {len(pe)} PE), {len(problems)} differ")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
