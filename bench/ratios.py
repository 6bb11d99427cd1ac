#!/usr/bin/env python3
"""Prints the goals table from a Google Benchmark JSON file: ratios.py FILE

Every ratio is of medians (CPU time) from the same run. Prints, never fails:
a benchmark is a measurement, not a test.
"""
import json
import sys

# (case, numerator, denominator, goal, kind): "at most" ratios are
# plugin / floor, "at least" ratios are peer / plugin.
GOALS = [
    ("ping", "Ping_Plugin", "Ping_Floor", 2.5, "at most"),
    ("stats", "Stats_Plugin", "Stats_Floor", 1.5, "at most"),
    ("echo, 450 ASCII letters", "EchoAscii_Plugin", "EchoAscii_Floor", 2.5, "at most"),
    ("echo, 450 mixed bytes (vs ASCII floor)", "EchoMixed_Plugin", "EchoAscii_Floor", 15, "at most"),
    ("peer / plugin, ASCII", "EchoAscii_Peer", "EchoAscii_Plugin", 40, "at least"),
    ("peer / plugin, mixed", "EchoMixed_Peer", "EchoMixed_Plugin", 15, "at least"),
]
# Shown for context beside the goals, not instead of them.
CONTEXT = [
    ("ping vs floor with the atomic count", "Ping_Plugin", "Ping_FloorWithAtomicCount"),
    ("stats vs floor with the atomic count", "Stats_Plugin", "Stats_FloorWithAtomicCount"),
]


def main():
    with open(sys.argv[1], encoding="utf-8") as results:
        report = json.load(results)
    medians = {}
    repetitions = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            medians[run["run_name"]] = run["cpu_time"]
            repetitions[run["run_name"]] = run.get("repetitions", 0)
    print()
    print(f"medians of {min(repetitions.values())} repetitions, CPU time in ns")
    for name in sorted(medians):
        print(f"  {name:<28} {medians[name]:>10.2f}")
    print()
    print(f"  {'case':<42} {'ratio':>7}  {'goal':<12} met")
    for case, numerator, denominator, goal, kind in GOALS:
        ratio = medians[numerator] / medians[denominator]
        met = ratio <= goal if kind == "at most" else ratio >= goal
        print(f"  {case:<42} {ratio:>7.2f}  {kind} {goal:<4} {'yes' if met else 'NO'}")
    for case, numerator, denominator in CONTEXT:
        if numerator in medians and denominator in medians:
            ratio = medians[numerator] / medians[denominator]
            print(f"  {case:<42} {ratio:>7.2f}  (context)")


if __name__ == "__main__":
    main()
