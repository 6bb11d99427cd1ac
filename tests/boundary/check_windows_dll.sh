#!/bin/sh
# Checks what the Windows loader sees of the built plugin:
#   check_windows_dll.sh OBJDUMP DLL VERSION
set -eu
objdump=$1 library=$2 version=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

headers=$("$objdump" -p "$library")

echo "$headers" | grep -q 'file format pei-x86-64' && pass "PE32+ for x64" || fail "not a PE32+ x64 image"

exports=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
expected="PluginGetRuntime PluginOnEvent PluginOnLoad PluginOnUnload PluginSetCallback "
[ "$exports" = "$expected" ] && pass "exports exactly the five entry points" || fail "exports are: $exports"

# Nothing at all is imported, as docs/platforms.md says: not even the
# C runtime's memcpy, which GCC calls for a copy of variable size. (KERNEL32
# and the C runtime, msvcrt.dll or the UCRT, would be all a DLL of this kind
# may ever need; docs/platforms.md must change with this list.)
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
functions=$(echo "$headers" | sed -n '/^[[:space:]]*DLL Name: /,/^$/p' |
    sed -n 's/^[[:space:]]*[0-9a-f]\{1,\}[[:space:]]\{1,\}[0-9]\{1,\}[[:space:]]\{1,\}\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' |
    tr '\n' ' ')
[ -z "$imports" ] && pass "imports nothing" || fail "imports ${functions:-functions} from $imports"

for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    echo "$headers" | sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' | grep -qw "$flag" &&
        pass "$flag" || fail "no $flag"
done
echo "$headers" | grep -q 'relocations stripped' && fail "relocations stripped: fixed load address" ||
    pass "relocatable"

# No DllMain, nor the CRT's: the loader has nothing of ours to call on load,
# unload or thread start, and no TLS callbacks either.
entry=$(echo "$headers" | sed -n 's/^AddressOfEntryPoint[[:space:]]*//p')
case "$entry" in
    *[!0]*) fail "has an entry point at $entry" ;;
    *) pass "no entry point" ;;
esac
tls_size=$(echo "$headers" | awk '/Thread Storage Directory/ {print $4}')
case "$tls_size" in
    *[!0]*) fail "has a TLS directory" ;;
    *) pass "no TLS directory, so no TLS callbacks" ;;
esac

# VERSIONINFO: a resource of type 16 whose fixed part carries the version as
# numbers and whose string table carries it as text.
echo "$headers" | sed -n '/Resource Directory section/,$p' | grep -q 'Type Table' &&
    echo "$headers" | sed -n '/Resource Directory section/,/Name Table/p' | grep -q 'Entry: ID: 0x000010' &&
    pass "has a version resource" || fail "no RT_VERSION resource"

major=${version%%.*} rest=${version#*.}
minor=${rest%%.*} patch=${rest#*.}
word() { printf '%02x %02x %02x %02x' $(($2 & 255)) $(($2 >> 8)) $(($1 & 255)) $(($1 >> 8)); }
fixed="bd 04 ef fe 00 00 01 00 $(word "$major" "$minor") $(word "$patch" 0) $(word "$major" "$minor") $(word "$patch" 0)"
od -An -v -tx1 "$library" | tr -s ' \n' '  ' | grep -q "$fixed" &&
    pass "file and product version $major.$minor.$patch.0" || fail "fixed version is not $version"

strings=$(strings -a -el "$library")
for key in ProductName FileDescription FileVersion ProductVersion; do
    echo "$strings" | grep -qx "$key" && pass "$key" || fail "no $key"
done
echo "$strings" | grep -A1 -x ProductName | grep -qx marrowfinch && pass "product name marrowfinch" ||
    fail "product name is not marrowfinch"
[ "$(echo "$strings" | grep -A1 -x FileVersion | tail -1)" = "$version" ] && pass "FileVersion $version" ||
    fail "FileVersion is not $version"

[ "$failures" -eq 0 ]
