#!/usr/bin/env python3
"""vesk-host over the library files made to lie (fixtures/make_lying_files.py).

    lying_files_in_vesk_host.py [--instrumented] VESK_HOST LYING_DIR TABLE FORMAT [EMULATOR...]

`vesk-host scan --json` must give each file of this system's FORMAT ("elf"
or "pe") the error and reason of the table, and every other file
foreign_library; `vesk-host check --only-tag binary` must pass the one
plugin among them and fail every other file of FORMAT, saying why in the
table's words, with the exit status of a failed check (1), never the
checker's own error (2). With --instrumented (a sanitizer's build, whose
plugin carries the sanitizer's constructors and runtime imports), the one
plugin's check is left out: its binary cases rightly fail such a build.
"""
import json
import os
import subprocess
import sys


def main():
    arguments = sys.argv[1:]
    instrumented = arguments[:1] == ["--instrumented"]
    vesk_host, folder, table_path, native, *emulator = arguments[instrumented:]
    table = [line.rstrip("\n").split("\t") for line in open(table_path) if line.strip()]
    scan = subprocess.run([*emulator, vesk_host, "scan", "--json", folder],
                          capture_output=True, text=True, check=True)
    seen = {os.path.basename(json.loads(line)["path"]): json.loads(line)
            for line in scan.stdout.splitlines()}
    problems = []
    for name, kind, _status, error, reason in table:
        line = seen.get(name)
        want = error if kind == native else "foreign_library"
        if line is None or line["error"] != want or (kind == native and reason not in line["reason"]):
            problems.append(f"scan {name}: wanted {want} ({reason}), got {line}")
        if kind != native or (instrumented and error == "none"):
            continue
        check = subprocess.run([*emulator, vesk_host, "check", "--only-tag", "binary",
                                os.path.join(folder, name)], capture_output=True, text=True)
        if error == "none":
            if check.returncode != 0:
                problems.append(f"check {name}: a plugin failed: {check.stdout[-400:]}")
        elif check.returncode != 1 or (error != "foreign_library" and reason not in check.stdout
                                        and reason.split(": ")[-1] not in check.stdout):
            problems.append(f"check {name}: exit {check.returncode}, wanted 1 and '{reason}':"
                            f" {check.stdout[-400:]}{check.stderr[-200:]}")
    for problem in problems:
        print(problem)
    print(f"{len(table)} files, {len(problems)} wrong")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
