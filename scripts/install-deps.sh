#!/bin/sh
# Installs the Debian packages a goal needs, when they are missing, then
# checks that every command that goal runs is on PATH. A package can be
# installed and still leave its command off PATH (Debian's wine64 puts its
# program in /usr/lib/wine), so the commands are what decide.
#
#   install-deps.sh demo   what building the plugin and vesk-host needs
#   install-deps.sh test   what every leg of the test suite needs (default)
set -eu

goal=${1:-test}

# Building the plugin and vesk-host for Linux: configuring the default preset
# needs GoogleTest and Python as well, since it declares the tests.
demo_packages="
    cmake ninja-build make g++ pkg-config python3
    libgtest-dev nlohmann-json3-dev libcli11-dev
"
demo_commands="cmake ninja make gcc g++ pkg-config python3"

# Every leg of `make test`: lint, sanitizers, the binary checks, valgrind,
# the Windows DLL built with Clang and lld-link against MinGW-w64 (whose g++
# builds the Windows tests) and run under Wine, LLVM's symbolizer for the
# symbols beside every binary, the Linux aarch64
# build run under qemu-user, the x86-64 echo paths on processors that
# qemu-user emulates, the packages, the comparison of two builds, and
# the benchmark's peers.
test_packages="$demo_packages
    clang clang-tidy clang-format binutils libbenchmark-dev libclang-rt-14-dev
    valgrind googletest zip git util-linux
    g++-mingw-w64-x86-64-posix wine wine64 clang-14 lld-14 llvm-14
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
    diffoscope-minimal rapidjson-dev libboost-json1.81-dev libsimdjson-dev
    python3-matplotlib
    libc++-14-dev libc++abi-14-dev
"
test_commands="$demo_commands
    clang clang++ clang-tidy clang-format readelf objdump nm valgrind zip git taskset
    x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix
    x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump
    clang++-14 lld-link-14 llvm-symbolizer-14 llvm-readobj-14
    wine wineboot wineserver
    aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ aarch64-linux-gnu-readelf qemu-aarch64
    qemu-x86_64
    diffoscope
"

case "$goal" in
    demo) packages=$demo_packages commands=$demo_commands ;;
    test) packages=$test_packages commands=$test_commands ;;
    *)
        echo "usage: $0 [demo|test]" >&2
        exit 2
        ;;
esac

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $package" ;;
    esac
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1; then
        as_root="sudo"
    else
        echo "missing Debian packages:$missing" >&2
        echo "run as root, or: apt-get install$missing" >&2
        exit 1
    fi
    echo "installing missing Debian packages:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt_log=$(mktemp)
    # shellcheck disable=SC2086
    if ! { $as_root apt-get update -qq &&
        $as_root apt-get install -y -qq --no-install-recommends $missing; } >"$apt_log" 2>&1; then
        tail -n 30 "$apt_log" >&2
        rm -f "$apt_log"
        exit 1
    fi
    rm -f "$apt_log"
fi

absent=""
for command in $commands; do
    command -v "$command" >/dev/null 2>&1 || absent="$absent $command"
done
if [ -n "$absent" ]; then
    echo "still not on PATH after installing the packages:$absent" >&2
    exit 1
fi
