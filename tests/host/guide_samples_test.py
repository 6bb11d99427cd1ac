#!/usr/bin/env python3
"""Runs the sample sessions of the guides and holds each to what it shows.

    guide_samples_test.py VESK_HOST PLUGIN FAULTY_PLUGIN GUIDE...

In each ```console block of a guide, a `$ vesk-host run LIBRARY EVENT...` of
the shipped plugin (shown as build/default/src/libmarrowfinch.so) must print
exactly the lines below it. A `$ vesk-host check ./libmyplugin.so` is of a
plugin whose "null name" crashes (FAULTY_PLUGIN): each ok and FAIL line it
shows must be what that case prints (but sequences.random, whose finding
depends on the seed), and its last line must count every case there is.
"""
import re
import shlex
import subprocess
import sys

vesk_host, plugin, faulty, *guides = sys.argv[1:]
failures = []


def sessions(text):
    """Each command of a console block with the lines it shows."""
    for block in re.findall(r"```console\n(.*?)```", text, re.S):
        command, shown = None, []
        for line in block.splitlines():
            if line.startswith("$ "):
                if command:
                    yield command, shown
                command, shown = line[2:], []
            elif command:
                shown.append(line)
        if command:
            yield command, shown


def output(arguments):
    return subprocess.run([vesk_host, *arguments], capture_output=True, text=True,
                          check=False).stdout.splitlines()


def check_run(guide, words, shown):
    library = words[2]
    if library not in ("build/default/src/libmarrowfinch.so", "./libmarrowfinch.so"):
        return
    got = output(["run", plugin, *words[3:]])
    if got != shown:
        failures.append(f"{guide}: $ {shlex.join(words)}\n  shows {shown}\n  prints {got}")


def check_check(guide, words, shown):
    if words[2:] != ["./libmyplugin.so"]:
        return
    listed = [line.split()[0] for line in output(["check", "--list"])]
    verdicts = {}
    for line in shown:
        m = re.match(r"^(ok|FAIL) +([a-z0-9_.]+)", line)
        if m:
            if m.group(2) not in listed:
                failures.append(f"{guide}: shows a case there is not: {line}")
            verdicts[m.group(2)] = line
    failed = sum(line.startswith("FAIL") for line in verdicts.values())
    wanted = f"{len(listed) - failed} passed, {failed} failed"
    if not shown or shown[-1] != wanted:
        failures.append(f"{guide}: the sample ends {shown[-1:]}, a run of it ends {wanted!r}")
    names = [name for name in verdicts if name != "sequences.random"]
    if names:
        pattern = "^(" + "|".join(re.escape(name) for name in names) + ")$"
        got = output(["check", "--filter", pattern, faulty])
        for name in names:
            if verdicts[name] not in got:
                failures.append(f"{guide}: shows {verdicts[name]!r}, a run prints {got}")


for guide in guides:
    for command, shown in sessions(open(guide, encoding="utf-8").read()):
        if ">" in command or "|" in command:
            continue
        words = shlex.split(command)
        if words[:2] == ["vesk-host", "run"] and len(words) > 2 and not words[2].startswith("-"):
            check_run(guide, words, shown)
        elif words[:2] == ["vesk-host", "check"]:
            check_check(guide, words, shown)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
