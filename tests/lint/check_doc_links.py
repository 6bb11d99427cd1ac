#!/usr/bin/env python3
"""Fails on a link or a repository path in the documentation that leads nowhere.

Reads README.md, CONTRIBUTING.md and every docs/*.md, and checks:
  - every relative Markdown link [text](target): the file or folder exists,
    and an #anchor names a heading of the file it points into;
  - every path in backticks, in prose and in code blocks, whose first folder
    is one of the repository's top-level entries (`src/echo/echo_paths.h`,
    `scripts/install-deps.sh`, `tests/*.cpp`): it exists (a glob matches).
Paths that lie elsewhere are written so that they cannot be taken for one of
the repository's: `<prefix>/include/marrowfinch/host.h`, `build/default/...`.

    check_doc_links.py SOURCE_DIR [FILE...]
"""
import glob
import os
import re
import sys

LINK = re.compile(r"(?<!!)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`([^`\n]+)`")
PATH_TOKEN = re.compile(r"(?<![\w/>}$.*+-])[A-Za-z0-9_.*+\-]+(?:/[A-Za-z0-9_.*+\-]*)+")


def anchor_of(heading):
    """The anchor a heading gets on GitHub: lower case, punctuation dropped,
    spaces as hyphens."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path, cache={}):
    if path not in cache:
        found, fenced = set(), False
        seen = {}
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("```"):
                    fenced = not fenced
                elif not fenced and line.startswith("#"):
                    anchor = anchor_of(line.lstrip("#"))
                    count = seen.get(anchor, 0)
                    seen[anchor] = count + 1
                    found.add(anchor if count == 0 else f"{anchor}-{count}")
        cache[path] = found
    return cache[path]


def check_file(source_dir, path, top_level):
    problems = []
    here = os.path.dirname(path)
    shown = os.path.relpath(path, source_dir)
    fenced = False
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = f"{shown}:{number}"
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # https:, mailto:
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(here, file_part)) if file_part else path
                if not os.path.exists(linked):
                    problems.append(f"{where}: link to {target}: no such file")
                elif anchor and linked.endswith(".md") and anchor not in headings(linked):
                    problems.append(f"{where}: link to {target}: no such heading")
        spans = [line] if fenced else CODE_SPAN.findall(line)
        for span in spans:
            for token in PATH_TOKEN.findall(span):
                token = token.rstrip(".")
                first = token.split("/", 1)[0]
                if first not in top_level:
                    continue
                full = os.path.join(source_dir, token)
                if "*" in token:
                    if not glob.glob(full, recursive=True):
                        problems.append(f"{where}: `{token}` matches nothing")
                elif not os.path.exists(full):
                    problems.append(f"{where}: `{token}` does not exist")
    return problems


def main():
    source_dir = os.path.abspath(sys.argv[1])
    files = sys.argv[2:] or (
        ["README.md", "CONTRIBUTING.md"] + sorted(glob.glob("docs/*.md", root_dir=source_dir))
    )
    top_level = {
        name
        for name in os.listdir(source_dir)
        if not name.startswith(".") and name != "build"
    }
    problems = []
    for name in files:
        path = os.path.join(source_dir, name)
        if not os.path.exists(path):
            problems.append(f"{name}: missing")
            continue
        problems += check_file(source_dir, path, top_level)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} link(s) or path(s) lead nowhere")
        return 1
    print(f"checked {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
