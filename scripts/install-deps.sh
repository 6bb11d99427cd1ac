#!/bin/sh
# Installs the Debian packages that building and testing need, when they are
# missing. Does nothing when all are there; says what it installs.
set -eu

packages="
    cmake make g++ clang clang-tidy clang-format binutils pkg-config
    libgtest-dev libbenchmark-dev nlohmann-json3-dev libsimdjson-dev libcli11-dev
    libclang-rt-14-dev valgrind python3
    g++-mingw-w64-x86-64-posix wine64 googletest zip
    rapidjson-dev libboost-json1.81-dev
"

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $package" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages:$missing" >&2
    echo "run as root (or: sudo apt-get install$missing)" >&2
    exit 1
fi

echo "installing missing Debian packages:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing >/dev/null
echo "installed:$missing"
