#!/bin/sh
# Runs a Windows program under Wine for ctest:
#   run-under-wine.sh WINESERVER WINE PROGRAM [ARGUMENT...]
# with WINEPREFIX and WINEDEBUG set by the caller. The first Wine program of
# a prefix starts its wineserver and services, which inherit that program's
# output and outlive it: ctest would wait for them, not for the program, and
# the test would hold its slot until the last Wine process of the run had
# gone. When no server is running yet, both are started here, with their
# output elsewhere (when one is, starting another fails at once).
wineserver=$1 wine=$2
shift 2
if "$wineserver" </dev/null >/dev/null 2>&1; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
