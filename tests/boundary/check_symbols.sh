#!/bin/sh
# Checks that the plugin ships without its symbols and that they can be had
# from the file beside it alone: the address of PluginOnEvent, taken from
# the binary's export table, is symbolized to its function and source line.
#   check_symbols.sh elf LIBRARY SYMBOLIZER READELF    (LIBRARY.debug beside it)
#   check_symbols.sh pe DLL SYMBOLIZER READOBJ         (the PDB beside it)
set -eu
kind=$1 library=$2 symbolizer=$3 reader=$4
failures=0
fail() { printf "FAIL: %s\n" "$*"; failures=$((failures + 1)); }
pass() { printf "ok: %s\n" "$*"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$library")

# symbolized LABEL OBJECT ADDRESS [OPTION]: PluginOnEvent in entry_points.cpp?
symbolized() {
    label=$1 object=$2 address=$3
    shift 3
    found=$("$symbolizer" "$@" --obj="$object" "$address" 2>&1 | tr '\n' ' ')
    case $found in
        PluginOnEvent*entry_points.cpp:[0-9]*) pass "$label: $found" ;;
        *) fail "$label: $address gives $found" ;;
    esac
}

if [ "$kind" = elf ]; then
    debug=$library.debug
    sections=$("$reader" -SW "$library")
    echo "$sections" | grep -Eq ' \.(debug_info|symtab) ' &&
        fail "the library keeps debug information or a symbol table" ||
        pass "the library is stripped to its dynamic symbols"
    link=$("$reader" -p .gnu_debuglink "$library" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
    [ "$link" = "$name.debug" ] && pass ".gnu_debuglink names $link" ||
        fail ".gnu_debuglink names '${link:-nothing}', not $name.debug"
    id=$("$reader" -n "$library" | sed -n 's/.*Build ID: *//p')
    debug_id=$("$reader" -n "$debug" | sed -n 's/.*Build ID: *//p')
    [ -n "$id" ] && [ "$id" = "$debug_id" ] && pass "build-id $id in both files" ||
        fail "build-ids differ: '$id' and '$debug_id'"
    address=0x$("$reader" --dyn-syms -W "$library" | awk '$8 == "PluginOnEvent" {print $2}')

    symbolized "the debug file alone" "$debug" "$address"
    # By .gnu_debuglink: the debug file in the library's folder.
    mkdir "$work/by-link"
    cp "$library" "$debug" "$work/by-link/"
    symbolized "the library, through .gnu_debuglink" "$work/by-link/$name" "$address"
    # By build-id: the debug file under .build-id/ of a debug folder, as the
    # symbols archive lays it out, and the library elsewhere.
    mkdir -p "$work/alone" "$work/debug/.build-id/$(echo "$id" | cut -c1-2)"
    cp "$library" "$work/alone/"
    cp "$debug" "$work/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
    symbolized "the library, through its build-id" "$work/alone/$name" "$address" \
        --debug-file-directory="$work/debug"
else
    pdb=${library%.dll}.pdb
    base=$("$reader" --file-headers "$library" | sed -n 's/^ *ImageBase: *//p')
    rva=$("$reader" --coff-exports "$library" | grep -A1 'Name: PluginOnEvent$' |
        sed -n 's/^ *RVA: *//p')
    address=$(printf '0x%x' $((base + rva)))
    mkdir "$work/with-pdb" "$work/alone"
    cp "$library" "$pdb" "$work/with-pdb/"
    cp "$library" "$work/alone/"
    symbolized "the DLL, through the PDB beside it" "$work/with-pdb/$name" "$address"
    found=$("$symbolizer" --obj="$work/alone/$name" "$address" 2>&1 | tr '\n' ' ')
    case $found in
        *entry_points.cpp*) fail "the DLL alone gives a source line: $found" ;;
        *) pass "the DLL alone carries no source lines: $found" ;;
    esac
fi

[ "$failures" -eq 0 ]
