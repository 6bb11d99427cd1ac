#!/usr/bin/env python3
"""Reads the protections of a Windows x64 DLL from its PE fields, as a
vendor's scanner does, and fails on any that is missing:
    check_pe_hardening.py DLL
Each check names the field it reads; docs/platforms.md lists them against
the scanner's rules."""
import struct
import sys

DLL_CHARACTERISTICS = {
    "HIGH_ENTROPY_VA": 0x0020,
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "GUARD_CF": 0x4000,
}
IMAGE_SCN_MEM_SHARED, IMAGE_SCN_MEM_EXECUTE = 0x10000000, 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
DEFAULT_X64_COOKIE = 0x00002B992DDFA232
GUARD_CF_INSTRUMENTED, GUARD_CF_FUNCTION_TABLE_PRESENT = 0x100, 0x400
DEBUG_TYPE_CODEVIEW, DEBUG_TYPE_EX_DLLCHARACTERISTICS = 2, 20
EX_DLLCHARACTERISTICS_CET_COMPAT = 0x01


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        machine, sections, _, _, _, optional_size, self.characteristics = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.machine = machine
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.entry = struct.unpack_from("<I", data, optional + 16)[0]
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((name, rva, max(size, raw_size), raw, flags))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def offset(self, rva):
        section = self.section_of(rva)
        if section is None:
            raise ValueError(f"RVA 0x{rva:x} lies in no section")
        return section[3] + rva - section[1]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def u64(self, rva):
        return struct.unpack_from("<Q", self.data, self.offset(rva))[0]


def imported_libraries(image):
    """The descriptors of the import and delay-import tables (20 and 32
    bytes each, up to an all-zero one): a linker may write an empty table."""
    found = 0
    for index, size in ((1, 20), (13, 32)):
        at = image.directory(index)[0]
        while at and any(image.data[image.offset(at):image.offset(at) + size]):
            found += 1
            at += size
    return found


def check(image):
    """Yields (ok, text) for each protection."""
    yield image.magic == 0x20B and image.machine == 0x8664, "PE32+ for x64"
    yield image.image_base > 0xFFFFFFFF, f"preferred base 0x{image.image_base:x} above 4 GB"
    for name, bit in DLL_CHARACTERISTICS.items():
        yield image.dll_characteristics & bit != 0, f"DllCharacteristics {name}"
    yield image.entry == 0, "no entry point"
    yield not imported_libraries(image), "no imports, delayed or not"
    writable = [(name, flags) for name, _, _, _, flags in image.sections
                if flags & IMAGE_SCN_MEM_WRITE]
    yield not any(flags & IMAGE_SCN_MEM_EXECUTE for _, flags in writable), \
        "no section both writable and executable"
    yield not any(flags & IMAGE_SCN_MEM_SHARED for _, flags in writable), \
        "no section both writable and shared"

    rva, size = image.directory(10)
    yield rva != 0 and size >= 0x140, f"load configuration directory of 0x{size:x} bytes"
    if rva == 0:
        return
    struct_size = image.u32(rva)
    yield struct_size == size, f"load configuration Size 0x{struct_size:x} as in its directory entry"

    def va(field):  # a pointer field of the load configuration, as an RVA
        value = image.u64(rva + field)
        return value - image.image_base if value else 0

    cookie = va(0x58)
    cookie_section = image.section_of(cookie) if cookie else None
    yield cookie_section is not None and cookie_section[4] & IMAGE_SCN_MEM_WRITE != 0, \
        "SecurityCookie points into writable data"
    if cookie_section is not None:
        value = image.u64(cookie)
        yield value == DEFAULT_X64_COOKIE, \
            f"security cookie 0x{value:016x} is the default the loader replaces"
    for name, field in (("check", 0x70), ("dispatch", 0x78)):
        pointer = va(field)
        section = image.section_of(pointer) if pointer else None
        yield section is not None and section[4] & IMAGE_SCN_MEM_WRITE == 0, \
            f"guard {name} function pointer in read-only data ({section[0] if section else 'none'})"
        if section is not None:
            target = image.section_of(image.u64(pointer) - image.image_base)
            yield target is not None and target[4] & IMAGE_SCN_MEM_EXECUTE != 0, \
                f"guard {name} function pointer holds code of the DLL"
    table, table_count = va(0x80), image.u64(rva + 0x88)
    yield table != 0 and table_count > 0, f"guard function table of {table_count} functions"
    flags = image.u32(rva + 0x90)
    yield flags & GUARD_CF_INSTRUMENTED and flags & GUARD_CF_FUNCTION_TABLE_PRESENT, \
        f"GuardFlags 0x{flags:x}: instrumented, function table present"

    debug_rva, debug_size = image.directory(6)
    codeview_name, cet = None, False
    for at in range(debug_rva, debug_rva + debug_size, 28):
        kind, data_size, data_rva = struct.unpack_from("<IIIxxxx", image.data,
                                                       image.offset(at) + 12)
        if kind == DEBUG_TYPE_CODEVIEW and data_rva:
            record = image.data[image.offset(data_rva):image.offset(data_rva) + data_size]
            if record[:4] == b"RSDS":
                codeview_name = record[24:].split(b"\0")[0].decode("utf-8", "replace")
        if kind == DEBUG_TYPE_EX_DLLCHARACTERISTICS and data_rva:
            cet = image.u32(data_rva) & EX_DLLCHARACTERISTICS_CET_COMPAT != 0
    yield codeview_name is not None and "/" not in codeview_name and "\\" not in codeview_name \
        and codeview_name.endswith(".pdb"), f"CodeView record names the PDB {codeview_name!r} alone"
    yield cet, "CET_COMPAT in the extended DLL characteristics"


def main():
    with open(sys.argv[1], "rb") as file:
        image = Image(file.read())
    failures = 0
    for ok, text in check(image):
        print(("ok: " if ok else "FAIL: ") + text)
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
