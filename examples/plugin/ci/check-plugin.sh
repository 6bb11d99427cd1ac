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

fail() {
    echo "check-plugin: $*" >&2
    exit 1
}

# Nothing is built before the checker is known to be there: a recipe that
# cannot check must not pass.
case $mode in
linux) vesk_host=$prefix/bin/vesk-host ;;
windows) vesk_host=$prefix/bin/vesk-host.exe ;;
*) vesk_host= ;;
esac
if [ -n "$vesk_host" ] && [ ! -f "$vesk_host" ]; then
    fail "no $vesk_host: MARROWFINCH_PREFIX=$prefix is an install without vesk-host (a library-only" \
        "install?); point it at a release archive, unpacked, or at an install of a build with" \
        "MARROWFINCH_BUILD_VESK_HOST=ON"
fi

# The names the Makefile builds and checks under, so that renaming the
# plugin there (and in CMakeLists.txt) is all it takes.
name=$(make -s --no-print-directory print-name)
transcripts=$(make -s --no-print-directory print-transcripts)

# A report with a skipped case is not a whole check, and no report is none.
no_skipped_cases() {
    [ -f "$1" ] || fail "no report $1: the check did not run"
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
    ctest --test-dir "$output/cmake" --output-on-failure --no-tests=error
    no_skipped_cases "$output/cmake/vesk-host.xml"

    echo "== make: build, check"
    rm -f "$output/make/vesk-host.xml"
    make LIBRARY="$output/make/lib$name.so" REPORT="$output/make/vesk-host.xml" \
        VESK_HOST="$vesk_host" "$output/make/lib$name.so" check
    no_skipped_cases "$output/make/vesk-host.xml"
    ;;
windows)
    echo "== make: cross-build $name.dll, check it under ${WINE-wine}"
    make CC="${CC:-x86_64-w64-mingw32-gcc}" LIBRARY="$output/windows/$name.dll" \
        "$output/windows/$name.dll"
    # Wine reaches the Linux file system as drive Z:.
    windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
    set --
    for transcript in $transcripts; do
        case $transcript in
        /*) ;;
        *) transcript=$PWD/$transcript ;;
        esac
        set -- "$@" --expect "$(windows_path "$transcript")"
    done
    rm -f "$output/windows/vesk-host.xml"
    ${WINE-wine} "$vesk_host" check \
        --junit "$(windows_path "$output/windows/vesk-host.xml")" "$@" \
        "$(windows_path "$output/windows/$name.dll")"
    no_skipped_cases "$output/windows/vesk-host.xml"
    ;;
*)
    echo "usage: MARROWFINCH_PREFIX=... sh ci/check-plugin.sh [linux|windows]" >&2
    exit 2
    ;;
esac
