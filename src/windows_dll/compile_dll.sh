#!/bin/sh
# Compiles one source of marrowfinch.dll with Clang:
#   compile_dll.sh CLANG BUILD_DIR SOURCE_DIR OBJECT SOURCE [FLAG...]
# Clang 14 records its whole command line in each object's CodeView, from
# where it lands in the PDB, so the command line may name no folder of this
# machine: the compiler runs at the top of the build folder, reaches the
# sources through the link source-tree there, and every path it is given is
# relative to that top. Neither the generator (each runs the compiler from
# another folder) nor the place of the checkout then shows in the PDB.
set -eu
clang=$1 build=$2 source=$3 object=$4 input=$5
shift 5

# A path as seen from the top of the build folder.
relative() {
    case $1 in
        /*) absolute=$1 ;;
        *) absolute=$PWD/$1 ;;
    esac
    case $absolute in
        "$build"/*) echo "${absolute#"$build"/}" ;;
        "$source"/*) echo "source-tree/${absolute#"$source"/}" ;;
        *) echo "$absolute" ;;
    esac
}

object=$(relative "$object")
input=$(relative "$input")

# The flags, with their paths made relative; the prefix maps of the rest of
# the build, which name absolute folders, give way to one for source-tree.
count=$#
next=""
while [ "$count" -gt 0 ]; do
    flag=$1
    shift
    count=$((count - 1))
    case $next in
        path) set -- "$@" "$(relative "$flag")" ;;
        # The name of the rule in the dependency file: the generators
        # spell the object differently.
        object) set -- "$@" "$object" ;;
    esac
    if [ -n "$next" ]; then
        next=""
        continue
    fi
    case $flag in
        -ffile-prefix-map=* | -fdebug-prefix-map=* | -fmacro-prefix-map=*) ;;
        -I*) set -- "$@" "-I$(relative "${flag#-I}")" ;;
        -isystem | -MF)
            set -- "$@" "$flag"
            next=path
            ;;
        -MT | -MQ)
            set -- "$@" "$flag"
            next=object
            ;;
        *) set -- "$@" "$flag" ;;
    esac
done
cd "$build"
exec "$clang" "$@" -ffile-prefix-map=source-tree/= -fdebug-compilation-dir=. \
    -fcoverage-compilation-dir=. -o "$object" -c "$input"
