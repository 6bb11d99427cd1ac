#!/usr/bin/env python3
"""Worst-case stack use of each entry point, from GCC's call-graph files.

check_stack_usage.py LIMIT DIRECTORY  (every *.ci file below it)

Each function's frame (return address included) is added up along its
deepest call chain inside the plugin. Calls that leave the plugin count as
nothing here and are listed: the host's callback runs on the host's stack
budget, and the C library's copies are leaf functions. A frame of dynamic
size or a recursive call fails the check, since neither has a bound.
"""
import pathlib
import re
import sys

ENTRY_POINTS = ["PluginGetRuntime", "PluginOnLoad", "PluginOnEvent", "PluginOnUnload",
                "PluginSetCallback"]
NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"(\d+) bytes \(([^)]*)\)")
ECHO_WRITER = re.compile(r"marrowfinch::write_echo_text_\w+\(")


def read_graph(paths):
    frames, qualifiers, names, calls = {}, {}, {}, {}
    for path in paths:
        with open(path, encoding="utf-8") as graph:
            for line in graph:
                if node := NODE.search(line):
                    title, label = node.groups()
                    names[title] = label.split("\\n")[0]
                    if frame := FRAME.search(label):
                        frames[title] = int(frame.group(1))
                        qualifiers[title] = frame.group(2)
                elif edge := EDGE.search(line):
                    calls.setdefault(edge.group(1), []).append(edge.group(2))
    return frames, qualifiers, names, calls


def main():
    limit = int(sys.argv[1])
    graphs = sorted(pathlib.Path(sys.argv[2]).rglob("*.ci"))
    if not graphs:
        print(f"FAIL: no call-graph files below {sys.argv[2]}")
        return 1
    frames, qualifiers, names, calls = read_graph(graphs)
    failures = []
    outside = set()
    reached = set()

    def deepest(function, chain):
        if function in chain:
            failures.append("recursion: " + " -> ".join(chain + [function]))
            return 0, []
        if function not in frames:
            outside.add(names.get(function, function))
            return 0, []
        reached.add(function)
        if qualifiers[function] not in ("static", "dynamic,bounded"):
            failures.append(f"{names[function]}: frame of {qualifiers[function]} size")
        best, best_path = 0, []
        for callee in sorted(set(calls.get(function, []))):
            size, path = deepest(callee, chain + [function])
            if size > best:
                best, best_path = size, path
        return frames[function] + best, [function] + best_path

    print(f"worst-case stack use per entry point (limit {limit} bytes):")
    for entry in ENTRY_POINTS:
        if entry not in frames:
            failures.append(f"{entry}: not in the call graph")
            continue
        size, path = deepest(entry, [])
        chain = " -> ".join(f"{names[f].split('(')[0].split()[-1]} {frames[f]}" for f in path)
        print(f"  {entry:<18} {size:>5} bytes   {chain}")
        if size > limit:
            failures.append(f"{entry}: {size} bytes is over {limit}")
    for function in sorted(frames):
        if ECHO_WRITER.search(names[function]) and function not in reached:
            failures.append(f"{names[function]}: no entry point calls it directly")
    print("calls leaving the plugin, not counted: " + ", ".join(sorted(outside)))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
