#!/bin/sh
# Compiles the boundary header in one language mode: check_header.sh MODE INCLUDE_DIR SOURCE_DIR
# The GCC modes use $CC and $CXX when set (a cross compiler, for its target).
set -eu
mode=$1 include=$2 sources=$3
strict="-Wall -Wextra -Werror -pedantic-errors"
gcc=${CC:-gcc}
gxx=${CXX:-g++}
case "$mode" in
    c99-gcc) exec "$gcc" -std=c99 $strict -fsyntax-only -I"$include" "$sources/header_check.c" ;;
    c99-clang) exec clang -std=c99 $strict -fsyntax-only -I"$include" "$sources/header_check.c" ;;
    c11-gcc) exec "$gcc" -std=c11 $strict -fsyntax-only -I"$include" "$sources/header_check.c" ;;
    cxx17-gcc) exec "$gxx" -std=c++17 $strict -fsyntax-only -I"$include" "$sources/header_check.cpp" ;;
    cxx17-clang) exec clang++ -std=c++17 $strict -fsyntax-only -I"$include" "$sources/header_check.cpp" ;;
    msvc-c)
        # The MSVC front end cannot run here; clang in its MSVC mode parses
        # the header as cl.exe would, with the import declarations.
        exec clang --target=x86_64-pc-windows-msvc -ffreestanding -fsyntax-only \
            -Wall -Wextra -Werror -I"$include" "$sources/header_check.c" ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
