#!/usr/bin/env python3
"""Runs clang-tidy over every source of the compile database that matches a
pattern, with the project's .clang-tidy, in two passes spread over the cores:

- file by file, every check but the batched ones;
- the batched checks over batches of sources: one translation unit that
  includes several .cpp files of one target, for the targets named with
  --batch-target (those built in unity batches too, whose sources are known
  to sit together in one translation unit), in --batches-per-target batches.
  The sources of other targets get every check, file by file.

A build in unity batches lists only its batches in the database; their
sources are linted as if listed one by one, with the batch's command.

Most of a file's clang-tidy time goes to matching the checks against the
standard library's declarations, which every file includes again; a batch
matches them once for all its files. The batched checks are those listed in
the fixture (checks_run_in_batches.cpp), each with a planted finding that a
batch including the fixture must report, which is checked first: a check
that looks only at the main file would otherwise go blind in a batch.

    run_clang_tidy.py --clang-tidy BIN --build DIR --config FILE --fixture FILE
                      --files REGEX --work DIR [--batch-target NAME ...]
                      [--batches-per-target N] [--alone REGEX] [-j N]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path


def batched_checks(fixture):
    return re.findall(r"^// batched: ([a-z0-9.-]+)$", fixture.read_text(encoding="utf-8"), re.M)


def target_of(entry):
    """The build target an entry belongs to, from where its object goes
    (CMake's <target>.dir): sources of one target may share a batch, as in
    a unity build; two targets may be alternatives to each other."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    for option, value in zip(arguments, arguments[1:]):
        if option == "-o":
            return re.sub(r"\.dir/.*", "", value).split("/")[-1]
    return ""


def command_without_file(entry):
    """The entry's compiler command with its source and object left out."""
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    kept, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        if argument in ("-c", entry["file"]) or argument.startswith("-o"):
            continue
        kept.append(argument)
    return kept


UNITY_SOURCE = re.compile(r"/Unity/unity_[0-9]+_(c|cxx)\.(c|cxx)$")


def expand_unity(entry):
    """A unity batch's entry (CMake's Unity/unity_N_cxx.cxx) as one entry per
    source it includes, each with the batch's command: a build in unity
    batches lists only the batches, but every source is linted on its own."""
    if not UNITY_SOURCE.search(entry["file"]):
        return [entry]
    batch = Path(entry["directory"], entry["file"])
    sources = re.findall(r'^#include "([^"]+)"$', batch.read_text(encoding="utf-8"), re.M)
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    return [{"directory": entry["directory"], "file": source,
             "arguments": [source if argument == entry["file"] else argument
                           for argument in arguments]}
            for source in sources]


def write_batch(work, number, sources, command, directory):
    path = work / f"batch_{number}.cpp"
    text = "".join(f'#include "{source}"\n' for source in sources)
    if not path.is_file() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")
    return {"directory": directory, "file": str(path),
            "arguments": command + ["-c", str(path), "-o", str(path) + ".o"]}


def run(arguments):
    result = subprocess.run(arguments, capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clang-tidy", required=True)
    parser.add_argument("--build", required=True, type=Path, help="holds compile_commands.json")
    parser.add_argument("--config", required=True, type=Path, help="the project's .clang-tidy")
    parser.add_argument("--fixture", required=True, type=Path)
    parser.add_argument("--files", required=True, help="regex over the sources' absolute paths")
    parser.add_argument("--work", required=True, type=Path, help="where the batches are written")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--batch-target", action="append", default=[],
                        help="a target whose sources may share a translation unit")
    parser.add_argument("--batches-per-target", type=int, default=2)
    parser.add_argument("--alone", help="regex over the sources that are never batched (a unity "
                        "build's SKIP_UNITY_BUILD_INCLUSION)")
    args = parser.parse_args()

    checks = batched_checks(args.fixture)
    if not checks:
        sys.exit(f"no batched checks listed in {args.fixture}")
    tidy = [args.clang_tidy, "--quiet", f"--config-file={args.config}"]
    only_batched = "--checks=-*," + ",".join(checks)
    all_but_batched = "--checks=" + ",".join("-" + check for check in checks)

    database = json.loads((args.build / "compile_commands.json").read_text(encoding="utf-8"))
    pattern = re.compile(args.files)
    entries, seen = [], set()
    for entry in (expanded for listed in database for expanded in expand_unity(listed)):
        source = str(Path(entry["directory"], entry["file"]).resolve())
        if pattern.search(source) and source not in seen:
            seen.add(source)
            entries.append({**entry, "file": source})
    if not entries:
        sys.exit(f"no source in {args.build}/compile_commands.json matches {args.files}")

    # The sources, one entry each (a unity build's batches expanded), for the
    # runs file by file.
    one_by_one = args.work / "sources"
    one_by_one.mkdir(parents=True, exist_ok=True)
    (one_by_one / "compile_commands.json").write_text(json.dumps(entries, indent=1),
                                                      encoding="utf-8")

    # The batchable targets' sources, split into batches in the database's
    # order; every other source is a batch of one.
    groups, alone = {}, []
    alone_pattern = re.compile(args.alone) if args.alone else None
    for entry in entries:
        kept_apart = alone_pattern is not None and alone_pattern.search(entry["file"])
        if target_of(entry) in args.batch_target and not kept_apart:
            key = (entry["directory"], target_of(entry), tuple(command_without_file(entry)))
            groups.setdefault(key, []).append(entry["file"])
        else:
            alone.append(entry["file"])
    # The fixture's findings are the compiler's warnings too: it gets the
    # first source's command without them.
    fixture_command = [argument for argument in command_without_file(entries[0])
                       if not argument.startswith("-W")]
    batch_entries = [write_batch(args.work, 0, [str(args.fixture.resolve())], fixture_command,
                                 entries[0]["directory"])]
    batched_sources = []
    for (directory, _, command), sources in groups.items():
        size = -(-len(sources) // args.batches_per_target)
        for start in range(0, len(sources), size):
            batch_entries.append(write_batch(args.work, len(batch_entries),
                                             sources[start:start + size], list(command), directory))
        batched_sources += sources
    (args.work / "compile_commands.json").write_text(json.dumps(batch_entries, indent=1),
                                                     encoding="utf-8")

    # First the fixture: every batched check must report its planted finding.
    _, output = run(tidy + [only_batched, "-p", str(args.work), batch_entries[0]["file"]])
    blind = [check for check in checks if not re.search(r"\[" + re.escape(check) + r"[],]", output)]
    if blind:
        print(output)
        sys.exit("these checks report nothing from an included file, so they cannot run in "
                 "batches: " + ", ".join(blind))

    # The longest first: the batches, then the sources that get every check.
    jobs = [tidy + [only_batched, "-p", str(args.work), batch["file"]]
            for batch in batch_entries[1:]]
    jobs += [tidy + ["-p", str(one_by_one), source] for source in alone]
    jobs += [tidy + [all_but_batched, "-p", str(one_by_one), source] for source in batched_sources]
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        for job, (status, output) in zip(jobs, pool.map(run, jobs)):
            if status != 0:
                failed += 1
                print(f"$ {shlex.join(job)}\n{output}")
    print(f"clang-tidy: {len(entries)} sources, {len(batch_entries) - 1} batches, "
          f"{len(checks)} checks batched; {failed} of {len(jobs)} runs found something")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
