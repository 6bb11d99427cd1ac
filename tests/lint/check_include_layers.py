#!/usr/bin/env python3
"""Holds vesk-host's folders to their order: a file includes only headers of
its own folder and of folders below it, so no include runs back up and none
goes round in a circle. A folder missing from LAYERS is an error, so that a
new one is given its place.

    check_include_layers.py VESK_HOST_DIR
"""
import re
import sys
from pathlib import Path

# Top first. Folders on one line stand side by side: neither includes the
# other. platform/posix and platform/windows define what the folders below
# declare (platform/*.h among them), and nothing includes them.
LAYERS = [
    ["."],  # main.cpp
    ["check", "run", "scan"],
    ["platform/posix", "platform/windows"],
    ["reports"],
    ["runners"],
    ["cases"],
    ["sequences"],
    ["process"],
    ["harness"],
    ["session"],
    ["models"],
    ["console"],
    ["binary"],
    ["platform"],
    ["text"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    root = Path(sys.argv[1])
    sources = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".h"))
    by_name = {}
    for path in sources:
        by_name.setdefault(path.name, []).append(path)
    problems = []
    for path in sources:
        folder = path.parent.relative_to(root).as_posix()
        if folder not in RANK:
            problems.append(f"{path.relative_to(root)}: the folder {folder}/ has no place in "
                            f"LAYERS ({Path(__file__).name})")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = root / included
            if not target.is_file():
                # A name found through an include directory of a folder.
                found = by_name.get(Path(included).name, [])
                if "/" in included or len(found) != 1:
                    continue  # outside vesk-host (the host library, the ABI)
                target = found[0]
            to = target.parent.relative_to(root).as_posix()
            if to == folder or RANK.get(to, -1) > RANK[folder]:
                continue
            problems.append(f"{path.relative_to(root)}: includes {included}, of {to}/, which "
                            f"is not below {folder}/")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
