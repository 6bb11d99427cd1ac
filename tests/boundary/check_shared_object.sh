#!/bin/sh
# Checks what a host's loader sees of the built plugin, and that it was built
# hardened: check_shared_object.sh LIBRARY [COMPILE_COMMANDS_JSON]
# $READELF names the readelf to use (a cross one), readelf by default.
set -eu
library=$1
compile_commands=${2:-}
readelf() { command "${READELF:-readelf}" "$@"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

exports=$(readelf --dyn-syms -W "$library" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 {print $8}' | sed 's/@.*//' | sort | tr '\n' ' ')
expected="PluginGetRuntime PluginOnEvent PluginOnLoad PluginOnUnload PluginSetCallback "
[ "$exports" = "$expected" ] && pass "exports exactly the five entry points" || fail "exports are: $exports"

machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
expected_needed="libc.so.6 "
if [ "$machine" = "AArch64" ]; then
    # On this processor glibc keeps the stack protector's guard value in the
    # dynamic loader (__stack_chk_guard), which every process has loaded.
    expected_needed="libc.so.6 ld-linux-aarch64.so.1 "
fi
[ "$needed" = "$expected_needed" ] && pass "needs only libc (and the loader): $needed" ||
    fail "needs: $needed"

dynamic=$(readelf -d "$library")
if echo "$dynamic" | grep -Eq '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
    fail "has start-up or shut-down code: $(echo "$dynamic" | grep -E '\((INIT|FINI)')"
else
    pass "no start-up or shut-down code"
fi
echo "$dynamic" | grep -q 'BIND_NOW' && pass "BIND_NOW" || fail "not linked with BIND_NOW"
echo "$dynamic" | grep -q 'TEXTREL' && fail "has text relocations" || pass "no text relocations"

segments=$(readelf -lW "$library")
# Full RELRO: the relocated data is made read-only, and with BIND_NOW that
# includes the GOT, so nothing is left writable for the loader to fill later.
if echo "$segments" | grep -q 'GNU_RELRO' && echo "$dynamic" | grep -Eq 'FLAGS_1.*NOW'; then
    pass "full RELRO"
else
    fail "no full RELRO (GNU_RELRO segment and DF_1_NOW both needed)"
fi
echo "$segments" | grep 'GNU_STACK' | grep -q 'RWE' && fail "executable stack" || pass "non-executable stack"

readelf --dyn-syms -W "$library" | grep -q '__stack_chk_fail' && pass "stack protector" || fail "no stack protector"

# The property note's features for PREFIX ("AArch64", "x86"), which must
# hold both FIRST and SECOND: property_note PREFIX FIRST SECOND WHAT HINT.
property_note() {
    features=$(readelf -n "$library" | sed -n "s/.*$1 feature: *//p")
    if echo "$features" | grep -qw "$2" && echo "$features" | grep -qw "$3"; then
        pass "$4: $features"
    else
        fail "no $2 and $3 property note (features: ${features:-none}$5)"
    fi
}

# Arm's branch protection: return addresses signed (PAC) and indirect
# branches landing only on BTI instructions. The linker records both in the
# property note only when every object linked in was built with them.
if [ "$machine" = "AArch64" ]; then
    property_note AArch64 BTI PAC "branch protection" ""
fi

# Intel's CET: indirect branches land only on ENDBR64 (IBT) and returns are
# checked against a shadow stack (SHSTK), recorded like Arm's.
if [ "$machine" = "Advanced Micro Devices X86-64" ]; then
    property_note x86 IBT SHSTK "control-flow protection" "; build with -fcf-protection=full"
fi

imports=$(readelf --dyn-syms -W "$library" | awk '$7 == "UND" {print $8}' | sed 's/@.*//' | sort -u)
if echo "$imports" | grep -Eqx '(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Zn[wa].*|_Zd[la].*)'; then
    fail "imports an allocator: $(echo "$imports" | grep -E 'alloc|free|_Zn|_Zd' | tr '\n' ' ')"
else
    pass "imports no allocator"
fi

# _FORTIFY_SOURCE only shows in the binary where a copy's size is unknown at
# compile time and stays a libc call (it becomes __memcpy_chk and so on).
# When every copy has been inlined there is nothing to see there, so the
# check is that each of the plugin's sources was compiled with it, optimised
# (it does nothing at -O0); the fortified imports are listed for the record.
if [ -n "$compile_commands" ]; then
    plugin_lines=$(grep -E '"command":.*/src/([a-z0-9_]+/)*[a-z0-9_]+\.cpp' "$compile_commands" | grep -v -- '-fsanitize' || true)
    if [ -z "$plugin_lines" ]; then
        fail "no compile line for the plugin's sources in $compile_commands"
    elif echo "$plugin_lines" | grep -v -- '-D_FORTIFY_SOURCE=[23]' | grep -q .; then
        fail "a plugin source is compiled without _FORTIFY_SOURCE"
    elif echo "$plugin_lines" | grep -Ev -- ' -O[123s]( |$)' | grep -q .; then
        fail "a plugin source is compiled without optimisation, so _FORTIFY_SOURCE does nothing"
    else
        fortified=$(echo "$imports" | grep '_chk$' | grep -v '__stack_chk_fail' | tr '\n' ' ' | sed 's/ $//')
        pass "_FORTIFY_SOURCE on every plugin source, optimised (fortified imports: ${fortified:-none, every copy is inlined})"
    fi
fi

if readelf --dyn-syms -W "$library" | grep -Eq 'UND.*(_Z|__cxa_|__gxx_|_Unwind_)'; then
    fail "needs the C++ runtime: $(readelf --dyn-syms -W "$library" | grep -E 'UND.*(_Z|__cxa_|_Unwind_)')"
else
    pass "no C++ runtime symbols"
fi

[ "$failures" -eq 0 ]
