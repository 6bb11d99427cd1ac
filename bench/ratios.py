#!/usr/bin/env python3
"""Prints the goals table from a Google Benchmark JSON file: ratios.py FILE

Every ratio is of medians (CPU time) from the same run. Prints, never fails:
a benchmark is a measurement, not a test. The echo paths are the build's
own list, which the benchmark writes into its output ("echo_paths").
"""
import json
import sys

import re

# The peers: "EchoPeer" do the plugin's whole job, checked byte for byte
# before the run; "EchoCopyOnly" copy the text unchecked (a reference);
# "EchoLimit" is simdjson's UTF-8 check and a copy.
PEER_GROUPS = ["EchoPeer", "EchoCopyOnly", "EchoLimit"]
VECTOR_PATHS = ["ssse3", "avx2", "avx512"]
KINDS = ["ascii", "prose", "mixed", "json", "log", "cjk", "cyrillic", "emoji", "ill_formed",
         "chat", "chat_late", "cjk_quoted"]
WELL_FORMED_KINDS = [kind for kind in KINDS if kind != "ill_formed"]
# Where AVX-512 must beat AVX2 by a margin: text of characters only, which
# both copy a whole vector at a time.
AVX512_MARGIN_KINDS = {"cjk": 0.85, "cyrillic": 0.85, "emoji": 0.85}
ESCAPE_KINDS = ["mixed", "json", "log"]
NON_ASCII_KINDS = ["mixed", "json", "cjk", "cyrillic", "emoji"]
# Text of 2-, 3- and 4-byte characters, which a peer that checks nothing only
# copies: the goal is that peer's speed with every byte checked.
ONLY_COPIED_KINDS = ["cjk", "cyrillic", "emoji"]
ONLY_COPIED_GOALS = {"ssse3": 0.75, "avx2": 1, "avx512": 1.5}
# The chosen path against the best peer that does the whole job (at most),
# and against simdjson's check and copy on text that only needs checking.
FULL_JOB_GOALS = {"ascii": 0.25, "prose": 0.25, "mixed": 0.25, "json": 0.25, "log": 0.25,
                  "cjk": 0.5, "cyrillic": 0.5, "emoji": 0.5}
LIMIT_GOALS = {"cjk": 0.7, "cyrillic": 0.7, "emoji": 0.7}


def fastest_peer_on(medians, kind, group="EchoPeer"):
    runs = {name.split("/")[1]: time for name, time in medians.items()
            if name.startswith(f"{group}/") and name.endswith(f"/{kind}")}
    if not runs:
        return None, None
    name = min(runs, key=runs.get)
    return name, runs[name]


def table(medians, names, prefix, title):
    rows = [(name, [medians.get(f"{prefix}/{name}/{k}") for k in KINDS]) for name in names]
    rows = [(path, row) for path, row in rows if any(v is not None for v in row)]
    if not rows:
        return
    print()
    print(title)
    print(f"  {'':<10}" + "".join(f"{k:>11}" for k in KINDS))
    for name, row in rows:
        print(f"  {name:<10}" + "".join(f"{v:>11.1f}" if v else f"{'':>11}" for v in row))


def path_goals(medians, paths):
    """The per-path goals: (case, ratio, goal, kind) as in main(). A goal of
    a path that the build has and this processor lacks (no timing) gets a
    ratio of None, so that the table says it was not run rather than leave
    it out."""
    goals = []
    echo = lambda path, kind: medians.get(f"EchoPath/{path}/{kind}")
    ratio = lambda over, under: over / under if over and under else None
    for kind in NON_ASCII_KINDS:
        for path, goal in (("avx2", 2), ("ssse3", 3)):
            if "avx512" in paths and echo(path, kind):
                goals.append((f"{path} / avx512, {kind}", ratio(echo(path, kind),
                                                                echo("avx512", kind)),
                              goal, "at most"))
    for kind in KINDS:
        peer, time = fastest_peer_on(medians, kind)
        if peer is None:
            continue
        for path in VECTOR_PATHS:
            if path not in paths:
                continue
            if kind in ESCAPE_KINDS:
                goals.append((f"fastest peer ({peer}) / {path}, {kind}",
                               ratio(time, echo(path, kind)), 3, "at least"))
            elif kind in ONLY_COPIED_KINDS:
                goals.append((f"fastest peer ({peer}) / {path}, {kind}",
                               ratio(time, echo(path, kind)), ONLY_COPIED_GOALS[path],
                               "at least"))
    # The path the choice takes here (the best one timed) against every
    # other: the fastest on each kind of well-formed text, near the scalar
    # writer on ill-formed text.
    chosen = next((path for path in reversed(paths) if echo(path, "ascii")), None)
    for kind, goal in FULL_JOB_GOALS.items() if chosen else ():
        peer, time = fastest_peer_on(medians, kind)
        if peer:
            goals.append((f"chosen ({chosen}) / best full-job peer ({peer}), {kind}",
                          ratio(echo(chosen, kind), time), goal, "at most"))
    for kind, goal in LIMIT_GOALS.items() if chosen else ():
        limit = medians.get(f"EchoLimit/simdjson/{kind}")
        if limit:
            goals.append((f"chosen ({chosen}) / simdjson check and copy, {kind}",
                          ratio(echo(chosen, kind), limit), goal, "at most"))
    if "avx512" in paths:
        for kind in WELL_FORMED_KINDS:
            goals.append((f"avx512 / avx2, {kind}", ratio(echo("avx512", kind), echo("avx2", kind)),
                          AVX512_MARGIN_KINDS.get(kind, 1), "at most"))
    if chosen:
        for kind in WELL_FORMED_KINDS:
            fastest = min((echo(path, kind) for path in paths if echo(path, kind)), default=None)
            goals.append((f"chosen ({chosen}) / fastest path, {kind}",
                          ratio(echo(chosen, kind), fastest), 1.05, "at most"))
        goals.append((f"chosen ({chosen}) / scalar, ill_formed",
                      ratio(echo(chosen, "ill_formed"), echo("scalar", "ill_formed")), 1.1,
                      "at most"))
    # SSSE3 has all of SSE2: a processor that has it must not pay for
    # taking it (on text that never leaves SSE2's blocks both run one code).
    for kind in KINDS:
        if echo("ssse3", kind) and echo("sse2", kind):
            goals.append((f"ssse3 / sse2, {kind}", ratio(echo("ssse3", kind), echo("sse2", kind)),
                          1, "at most"))
    for kind in KINDS:
        scalar = echo("scalar", kind)
        for path in paths:
            if path == "scalar" or not scalar or not echo(path, kind):
                continue
            if kind == "ill_formed" or path == "sse2":
                goals.append((f"scalar / {path}, {kind}", scalar / echo(path, kind), 1, "at least"))
    return goals


def main():
    with open(sys.argv[1], encoding="utf-8") as results:
        report = json.load(results)
    # Scalar first, as the list's slowest path, up to the fastest.
    paths = report["context"]["echo_paths"].split()[::-1]
    medians, repetitions = {}, {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            # Cold echoes are timed one by one by the clock ("manual time").
            name = re.sub(r"/(iterations:\d+|manual_time)", "", run["run_name"])
            cold = name.startswith("EchoCold/")
            medians[name] = run["real_time" if cold else "cpu_time"]
            repetitions[name] = run.get("repetitions", 0)
    print()
    print(f"medians of {min(repetitions.values())} repetitions, CPU time in ns")
    grouped = tuple(f"{group}/" for group in ["EchoPath", "EchoCold"] + PEER_GROUPS)
    for name in sorted(n for n in medians if not n.startswith(grouped)):
        print(f"  {name:<34} {medians[name]:>10.2f}")

    peers = {group: sorted({name.split("/")[1] for name in medians
                            if name.startswith(f"{group}/")}) for group in PEER_GROUPS}
    table(medians, paths, "EchoPath", "one echo event on each path, warm (ns): count, prefix, "
          "text, suffix, callback")
    table(medians, peers["EchoPeer"], "EchoPeer",
          "the peers that do the whole job, replies checked equal to the plugin's (ns)")
    differs = report["context"].get("copy_only_differs", "")
    table(medians, peers["EchoCopyOnly"], "EchoCopyOnly",
          "for reference, the same writers copying the text unchecked (ns); their replies "
          f"differ from the plugin's on: {differs or 'none'}")
    table(medians, peers["EchoLimit"], "EchoLimit",
          "simdjson's UTF-8 check and a copy, the near limit for text that only needs "
          "checking (ns)")
    table(medians, paths, "EchoCold",
          "one echo after 64 MiB touched and 10 ms asleep (ns, wall clock)")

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
        peer, time = fastest_peer_on(medians, payload.lower())
        if peer:
            goals.append((f"fastest full-job peer ({peer}) / plugin, {payload.lower()}",
                          time / medians[f"Echo{payload}_Plugin"], 3, "at least"))
    goals += path_goals(medians, paths)
    context = [
        ("ping / bare floor", medians["Ping_Plugin"] / medians["Ping_Floor"]),
        ("stats / bare floor", medians["Stats_Plugin"] / medians["Stats_Floor"]),
        ("echo, 450 ASCII / bare floor", medians["EchoAscii_Plugin"] / medians["EchoAscii_Floor"]),
    ]
    for payload in ("Ascii", "Mixed"):
        for group in ("EchoPeer", "EchoCopyOnly"):
            for peer in peers[group]:
                name = f"{group}/{peer}/{payload.lower()}"
                if name in medians:
                    context.append((f"{name} / plugin", medians[name]
                                    / medians[f"Echo{payload}_Plugin"]))
    print()
    print(f"  {'goal':<52} {'ratio':>7}  {'wanted':<13} met")
    for case, ratio, goal, kind in goals:
        if ratio is None:
            print(f"  {case:<52} {'-':>7}  {kind} {goal:<5} not run: a path this processor lacks")
            continue
        met = ratio <= goal if kind == "at most" else ratio >= goal
        print(f"  {case:<52} {ratio:>7.2f}  {kind} {goal:<5} {'met' if met else 'MISSED'}")
    for case, ratio in context:
        print(f"  {case:<52} {ratio:>7.2f}  (context)")


if __name__ == "__main__":
    main()
