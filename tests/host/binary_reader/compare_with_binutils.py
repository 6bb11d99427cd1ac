#!/usr/bin/env python3
"""Holds vesk-host's binary reader to binutils, file by file.

    compare_with_binutils.py DUMP READELF OBJDUMP FILE...

DUMP is dump_library (what the reader sees); READELF and OBJDUMP read the
same files: ELF exports, DT_NEEDED, PT_GNU_STACK, DT_INIT and DT_FINI, the
init and fini arrays through their relocations and the names of what runs
there; PE exports, imports, the entry point, DLL flag and DllCharacteristics.
Prints each disagreement and exits 1 on any.
"""
import re
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dumped(dump, path):
    facts = {"export": [], "import": [], "load": []}
    for line in run(dump, path).splitlines():
        key, _, value = line.partition(" ")
        if key in facts:
            facts[key].append(value)
        else:
            facts[key] = value
    return facts


def elf_expected(readelf, path):
    text = run(readelf, "-W", "-h", "-l", "-d", "-r", "--dyn-syms", "-s", path)
    facts = {"export": [], "import": [], "load_checks": []}
    facts["bits"] = "64" if re.search(r"Class:\s+ELF64", text) else "32"
    facts["shared"] = "1" if re.search(r"Type:\s+DYN", text) else "0"
    stack = re.search(r"^\s*GNU_STACK\s+(?:\S+\s+){5}([RWE ]+?)\s+0x", text, re.M)
    if stack:
        facts["executable_stack"] = "1" if "E" in stack.group(1) else "0"
    dynamic = {}
    for tag, value in re.findall(r"^\s*0x[0-9a-f]+ \((\w+)\)\s+(.*)$", text, re.M):
        if tag == "NEEDED":
            facts["import"].append(re.search(r"\[(.*)\]", value).group(1))
        else:
            dynamic.setdefault(tag, value.split()[0])
    # Symbol tables: '.dynsym' gives the exports; both name functions.
    functions = {}
    table = None
    for line in text.splitlines():
        header = re.match(r"Symbol table '(\S+)'", line)
        if header:
            table = header.group(1)
            continue
        row = re.match(r"\s*\d+: ([0-9a-f]+)\s+\S+ (\w+)\s+(\w+|<OS specific>: \d+)\s+(\w+)\s+(\w+)\s+(\S+)$", line)
        if not row or table is None:
            continue
        value, kind, bind, visibility, section, name = row.groups()
        name = name.split("@")[0]
        if kind == "FUNC" and int(value, 16) != 0:
            functions.setdefault(int(value, 16), set()).add(name)
        if (table == ".dynsym" and section != "UND" and bind in ("GLOBAL", "WEAK", "UNIQUE", "<OS specific>: 10")
                and kind not in ("SECTION", "FILE") and visibility in ("DEFAULT", "PROTECTED")):
            facts["export"].append(name)
    facts["functions"] = functions
    relocated = {}
    for offset, kind, rest in re.findall(
            r"^([0-9a-f]{8,16})\s+[0-9a-f]+\s+(R_\w+)\s*(.*)$", text, re.M):
        rest = rest.strip()
        if re.fullmatch(r"[0-9a-f]+", rest):  # RELATIVE: the addend alone
            relocated[int(offset, 16)] = int(rest, 16)
            continue
        addend = re.search(r"([+-]) ([0-9a-f]+)$", rest)
        symbol = re.match(r"([0-9a-f]+)\s", rest)
        value = int(symbol.group(1), 16) if symbol else 0
        if addend:
            value += int(addend.group(2), 16) * (1 if addend.group(1) == "+" else -1)
        relocated[int(offset, 16)] = value
    word = 8 if facts["bits"] == "64" else 4
    expected_load = []
    for tag, where in (("INIT", "DT_INIT"), ("FINI", "DT_FINI")):
        if tag in dynamic:
            expected_load.append((where, int(dynamic[tag], 16)))
    for tag, where in (("PREINIT_ARRAY", "pre-init array"), ("INIT_ARRAY", "init array"),
                       ("FINI_ARRAY", "fini array")):
        if tag not in dynamic:
            continue
        start, size = int(dynamic[tag], 16), int(dynamic[tag + "SZ"])
        slots = [start + at for at in range(0, size, word)]
        if not all(slot in relocated for slot in slots):
            facts.setdefault("unchecked", []).append(where)  # words kept in the file
            continue
        for slot in slots:
            if relocated[slot] not in (0, (1 << (8 * word)) - 1):
                expected_load.append((where, relocated[slot]))
    facts["load_expected"] = expected_load
    return facts


def compare_elf(readelf, facts, path):
    expected = elf_expected(readelf, path)
    problems = []
    for key in ("bits", "shared", "executable_stack"):
        if expected.get(key) != facts.get(key):
            problems.append(f"{key}: readelf {expected.get(key)}, reader {facts.get(key)}")
    if sorted(expected["export"]) != sorted(facts["export"]):
        problems.append(f"exports differ: readelf {sorted(set(expected['export']) - set(facts['export']))[:5]}"
                        f" reader {sorted(set(facts['export']) - set(expected['export']))[:5]}")
    if expected["import"] != facts["import"]:
        problems.append(f"imports: readelf {expected['import']}, reader {facts['import']}")
    read = []
    for entry in facts["load"]:
        where, name, address = entry.split("|")
        if where in expected.get("unchecked", []):
            continue
        read.append((where, int(address, 16)))
        if name and name not in expected["functions"].get(int(address, 16), set()):
            problems.append(f"{where} at {address} is named {name}, not a function there")
    if sorted(read) != sorted(expected["load_expected"]):
        problems.append(f"load-time code: readelf {expected['load_expected']}, reader {read}")
    return problems


def compare_pe(objdump, facts, path):
    text = run(objdump, "-p", path)
    problems = []
    magic = re.search(r"^Magic\s+([0-9a-f]+)", text, re.M).group(1)
    bits = "64" if magic == "020b" else "32"
    characteristics = int(re.search(r"^Characteristics 0x([0-9a-f]+)", text, re.M).group(1), 16)
    flags = int(re.search(r"^DllCharacteristics\s+([0-9a-f]+)", text, re.M).group(1), 16)
    expected = {"bits": bits, "shared": "1" if characteristics & 0x2000 else "0",
                "dynamic_base": "1" if flags & 0x40 else "0",
                "high_entropy_va": "1" if flags & 0x20 else "0",
                "nx_compat": "1" if flags & 0x100 else "0"}
    for key, value in expected.items():
        if facts.get(key) != value:
            problems.append(f"{key}: objdump {value}, reader {facts.get(key)}")
    imports = re.findall(r"^\tDLL Name: (.*)$", text, re.M)
    if imports != facts["import"]:
        problems.append(f"imports: objdump {imports}, reader {facts['import']}")
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\t\[.*\n)*)", text)
    exports = re.findall(r"\] (\S+)", names.group(1)) if names else []
    if exports != facts["export"]:
        problems.append(f"exports: objdump {exports}, reader {facts['export']}")
    entry = int(re.search(r"^AddressOfEntryPoint\s+([0-9a-f]+)", text, re.M).group(1), 16)
    read = [int(e.split("|")[2], 16) for e in facts["load"] if e.startswith("entry point|")]
    if read != ([entry] if entry else []):
        problems.append(f"entry point: objdump {entry:#x}, reader {read}")
    return problems


def main():
    dump, readelf, objdump, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    failures = 0
    for path in files:
        facts = dumped(dump, path)
        with open(path, "rb") as f:
            magic = f.read(4)
        problems = (compare_elf(readelf, facts, path) if magic == b"\x7fELF"
                    else compare_pe(objdump, facts, path))
        for problem in problems:
            print(f"{path}: {problem}")
        failures += bool(problems)
    print(f"{len(files) - failures} of {len(files)} files read as binutils reads them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
