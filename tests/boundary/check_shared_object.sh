#!/bin/sh
# Checks what a host's loader sees of the built plugin: check_shared_object.sh LIBRARY
set -eu
library=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

exports=$(readelf --dyn-syms -W "$library" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 {print $8}' | sed 's/@.*//' | sort | tr '\n' ' ')
expected="PluginGetRuntime PluginOnEvent PluginOnLoad PluginOnUnload PluginSetCallback "
[ "$exports" = "$expected" ] && pass "exports exactly the five entry points" || fail "exports are: $exports"

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] && pass "needs only libc" || fail "needs: $needed"

dynamic=$(readelf -d "$library")
if echo "$dynamic" | grep -Eq '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)'; then
    fail "has start-up or shut-down code: $(echo "$dynamic" | grep -E '\((INIT|FINI)')"
else
    pass "no start-up or shut-down code"
fi
echo "$dynamic" | grep -q 'BIND_NOW' && pass "BIND_NOW" || fail "not linked with BIND_NOW"
echo "$dynamic" | grep -q 'TEXTREL' && fail "has text relocations" || pass "no text relocations"

segments=$(readelf -lW "$library")
echo "$segments" | grep -q 'GNU_RELRO' && pass "RELRO" || fail "no RELRO segment"
echo "$segments" | grep 'GNU_STACK' | grep -q 'RWE' && fail "executable stack" || pass "non-executable stack"

readelf --dyn-syms -W "$library" | grep -q '__stack_chk_fail' && pass "stack protector" || fail "no stack protector"

if readelf --dyn-syms -W "$library" | grep -Eq 'UND.*(_Z|__cxa_|__gxx_|_Unwind_)'; then
    fail "needs the C++ runtime: $(readelf --dyn-syms -W "$library" | grep -E 'UND.*(_Z|__cxa_|_Unwind_)')"
else
    pass "no C++ runtime symbols"
fi

[ "$failures" -eq 0 ]
