#!/usr/bin/env python3
"""Draws the per-path, per-kind echo times of a Google Benchmark JSON file
as an SVG: chart.py FILE OUT.svg

One group of bars per kind of text: each echo path this processor ran, the
best peer that does the whole job, and simdjson's check and copy, on a
logarithmic scale (the scalar writer and the peers take ten to a hundred
times the vector paths' time). Medians, CPU time, as ratios.py reads them.
Needs Debian's python3-matplotlib.
"""
import json
import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

from ratios import KINDS  # noqa: E402  (the kinds in the tables' order)


def medians_of(report):
    medians = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            name = re.sub(r"/(iterations:\d+|manual_time)", "", run["run_name"])
            medians[name] = run["cpu_time"]
    return medians


def series_of(report, medians):
    """(label, {kind: ns}) for each bar of a group, in drawing order."""
    timed = {name.split("/")[2] for name in medians if name.startswith("EchoPath/")}
    kinds = [kind for kind in KINDS if kind in timed] + sorted(timed - set(KINDS))
    paths = report["context"]["echo_paths"].split()[::-1]
    series = []
    for path in paths:
        times = {k: medians[f"EchoPath/{path}/{k}"] for k in kinds
                 if f"EchoPath/{path}/{k}" in medians}
        if times:
            series.append((path, times))
    best = {}
    for kind in kinds:
        peers = {name.split("/")[1]: time for name, time in medians.items()
                 if name.startswith("EchoPeer/") and name.endswith(f"/{kind}")}
        if peers:
            best[kind] = min(peers.values())
    if best:
        series.append(("best full-job peer", best))
    limit = {k: medians[f"EchoLimit/simdjson/{k}"] for k in kinds
             if f"EchoLimit/simdjson/{k}" in medians}
    if limit:
        series.append(("simdjson check and copy", limit))
    return kinds, series


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: chart.py BENCH.json OUT.svg")
    with open(sys.argv[1], encoding="utf-8") as results:
        report = json.load(results)
    medians = medians_of(report)
    kinds, series = series_of(report, medians)
    if not series:
        sys.exit("chart.py: no EchoPath timings in " + sys.argv[1])

    width = 0.8 / len(series)
    figure, axes = plt.subplots(figsize=(12, 5.5))
    for index, (label, times) in enumerate(series):
        xs = [k + (index - (len(series) - 1) / 2) * width
              for k, kind in enumerate(kinds) if kind in times]
        axes.bar(xs, [times[kind] for kind in kinds if kind in times], width, label=label)
    axes.set_yscale("log")
    axes.set_xticks(range(len(kinds)))
    axes.set_xticklabels(kinds, rotation=30, ha="right")
    axes.set_ylabel("ns per echo event (median, CPU time; log scale)")
    axes.set_title("One echo event of 450 bytes, each path and the peers")
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.legend(fontsize="small", ncol=len(series), loc="upper center",
                bbox_to_anchor=(0.5, -0.22), frameon=False)
    figure.tight_layout()
    # No date and a fixed id salt: the same figures give the same file.
    plt.rcParams["svg.hashsalt"] = "marrowfinch"
    figure.savefig(sys.argv[2], format="svg", metadata={"Date": None})
    print(f"chart: {sys.argv[2]}")


if __name__ == "__main__":
    main()
