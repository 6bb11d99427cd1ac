#!/usr/bin/env python3
"""Prints the goals table from a Google Benchmark JSON file: ratios.py FILE

Every ratio is of medians (CPU time) from the same run. Prints, never fails:
a benchmark is a measurement, not a test.
"""
import json
import sys

PEERS = ["Peer", "PeerRapidJson", "PeerBoostJson"]
PATHS = ["scalar", "sse2", "avx2", "avx512"]
PAYLOADS = ["ascii", "mixed", "prose", "json", "cjk"]


def fastest_peer(medians, payload):
    runs = {p: medians[f"Echo{payload}_{p}"] for p in PEERS if f"Echo{payload}_{p}" in medians}
    name = min(runs, key=runs.get)
    return name, runs[name]


def main():
    with open(sys.argv[1], encoding="utf-8") as results:
        report = json.load(results)
    medians, repetitions = {}, {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            medians[run["run_name"]] = run["cpu_time"]
            repetitions[run["run_name"]] = run.get("repetitions", 0)
    print()
    print(f"medians of {min(repetitions.values())} repetitions, CPU time in ns")
    for name in sorted(n for n in medians if not n.startswith("EchoPath/")):
        print(f"  {name:<34} {medians[name]:>10.2f}")

    print()
    print("one echo event on each path (ns): count, prefix, text, suffix, callback")
    print(f"  {'path':<8}" + "".join(f"{p:>10}" for p in PAYLOADS))
    for path in PATHS:
        row = [medians.get(f"EchoPath/{path}/{p}") for p in PAYLOADS]
        if any(v is not None for v in row):
            print(f"  {path:<8}" + "".join(f"{v:>10.1f}" if v else f"{'':>10}" for v in row))

    # (case, ratio, goal, kind): "at most" is plugin / floor, "at least"
    # is fastest peer / plugin.
    goals = [
        ("ping / floor with the atomic count", medians["Ping_Plugin"]
         / medians["Ping_FloorWithAtomicCount"], 1.2, "at most"),
        ("stats / floor with the atomic count", medians["Stats_Plugin"]
         / medians["Stats_FloorWithAtomicCount"], 1.2, "at most"),
        ("echo, 450 ASCII / floor with the atomic count", medians["EchoAscii_Plugin"]
         / medians["EchoAscii_FloorWithAtomicCount"], 1.5, "at most"),
    ]
    for payload in ("Ascii", "Mixed"):
        peer, time = fastest_peer(medians, payload)
        goals.append((f"fastest peer ({peer}) / plugin, {payload.lower()}",
                      time / medians[f"Echo{payload}_Plugin"], 3, "at least"))
    peer, time = fastest_peer(medians, "Mixed")
    for path in ("avx2", "sse2"):
        name = f"EchoPath/{path}/mixed"
        if name in medians:
            goals.append((f"fastest peer ({peer}) / {path} path, mixed",
                          time / medians[name], 2, "at least"))
    context = [
        ("ping / bare floor", medians["Ping_Plugin"] / medians["Ping_Floor"]),
        ("stats / bare floor", medians["Stats_Plugin"] / medians["Stats_Floor"]),
        ("echo, 450 ASCII / bare floor", medians["EchoAscii_Plugin"] / medians["EchoAscii_Floor"]),
    ]
    for payload in ("Ascii", "Mixed"):
        for p in PEERS:
            name = f"Echo{payload}_{p}"
            if name in medians:
                context.append((f"{p} / plugin, {payload.lower()}",
                                medians[name] / medians[f"Echo{payload}_Plugin"]))
    print()
    print(f"  {'goal':<52} {'ratio':>7}  {'wanted':<13} met")
    for case, ratio, goal, kind in goals:
        met = ratio <= goal if kind == "at most" else ratio >= goal
        print(f"  {case:<52} {ratio:>7.2f}  {kind} {goal:<5} {'met' if met else 'MISSED'}")
    for case, ratio in context:
        print(f"  {case:<52} {ratio:>7.2f}  (context)")


if __name__ == "__main__":
    main()
