#!/bin/sh
# The CI recipe for a plugin of your own: builds it and holds it to every
# case of vesk-host check, failing on a case that fails or is skipped. Any CI
# that has a shell can run it, from the plugin's folder:
#
#   MARROWFINCH_PREFIX=/opt/marrowfinch sh ci/check-plugin.sh
#       builds the plugin with CMake (then runs its ctest) and with make (then
#       make check), against that install, and checks each library
#   MARROWFINCH_PREFIX=<the Windows archive, unpacked> sh ci/check-plugin.sh windows
#       cross-builds starter.dll with MinGW-w64 (CC, x86_64-w64-mingw32-gcc by
#       default) and checks it with the archive's vesk-host.exe, run by WINE
#       (wine by default; on Windows itself, WINE= runs it directly)
#
# The JUnit reports and the builds go to OUTPUT (build/ci by default).
set -eu

mode=${1:-linux}
prefix=${MARROWFINCH_PREFIX:?"set MARROWFINCH_PREFIX to the marrowfinch install to build against"}
output=${OUTPUT:-build/ci}
mkdir -p "$output"
output=$(cd "$output" && pwd)
PKG_CONFIG_PATH="$prefix/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
export PKG_CONFIG_PATH

# A report with a skipped case is not a whole check.
no_skipped_cases() {
    if grep -q '<skipped' "$1"; then
        echo "check-plugin: cases were skipped ($1):"
        grep -B1 '<skipped' "$1" | sed -n 's/.* name="\([^"]*\)".*/  \1/p'
        exit 1
    fi
    echo "check-plugin: every case passed ($1)"
}

case $mode in
linux)
    echo "== CMake: configure, build, ctest"
    cmake -S . -B "$output/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$output/cmake"
    ctest --test-dir "$output/cmake" --output-on-failure
    no_skipped_cases "$output/cmake/vesk-host.xml"

    echo "== make: build, check"
    make LIBRARY="$output/make/libstarter.so" REPORT="$output/make/vesk-host.xml" \
        "$output/make/libstarter.so" check
    no_skipped_cases "$output/make/vesk-host.xml"
    ;;
windows)
    echo "== make: cross-build starter.dll, check it under ${WINE-wine}"
    make CC="${CC:-x86_64-w64-mingw32-gcc}" LIBRARY="$output/windows/starter.dll" \
        "$output/windows/starter.dll"
    # Wine reaches the Linux file system as drive Z:.
    windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
    ${WINE-wine} "$prefix/bin/vesk-host.exe" check \
        --junit "$(windows_path "$output/windows/vesk-host.xml")" \
        --expect "$(windows_path "$PWD/starter.transcript")" \
        "$(windows_path "$output/windows/starter.dll")"
    no_skipped_cases "$output/windows/vesk-host.xml"
    ;;
*)
    echo "usage: MARROWFINCH_PREFIX=... sh ci/check-plugin.sh [linux|windows]" >&2
    exit 2
    ;;
esac
