#!/bin/sh
# Links marrowfinch.dll and its PDB with lld-link:
#   link_dll.sh LLD_LINK BUILD_DIR DEF_FILE OUTPUT.dll OBJECT...
# It links from the top of the build folder, every path relative to it, so
# that the PDB, which records the objects' paths and the link's own command
# line, is the same for either CMake generator (each runs the link from
# another folder, and orders the objects its own way) and in any build
# folder.
set -eu
lld_link=$1 build=$2 def=$3 output=$4
shift 4

relative() { # PATH: PATH as seen from $build
    realpath -m --relative-to="$build" "$1"
}

# The version resource last: the Makefile generator names a target's own
# sources before the object libraries' objects, Ninja after them.
objects="" resources=""
for object; do
    case $object in
        *.res) resources="$resources $(relative "$object")" ;;
        *) objects="$objects $(relative "$object")" ;;
    esac
done
objects="$objects$resources"
output=$(relative "$output")
def=$(relative "$def")
cd "$build"

# -noentry, -nodefaultlib: no DllMain and no C runtime, so nothing runs at
#   load and nothing is imported.
# -guard:cf: the table of valid indirect-call targets and GUARD_CF.
# -cetcompat: the CET shadow-stack compatible mark in the debug directory.
# -timestamp:0: no link time in the PE header or the debug directory.
# -pdbaltpath:%_PDB%: the CodeView record names the PDB by file name only.
# -pdbsourcepath: the root against which the PDB makes relative paths
#   absolute, in place of the link's folder.
# -runtime-pseudo-reloc:no: data the loader would patch at run time (code
#   of the C runtime's) is refused at link time.
# shellcheck disable=SC2086 # $objects is a list
exec "$lld_link" -lldmingw -machine:x64 -dll -noentry -nodefaultlib \
    -dynamicbase -highentropyva -nxcompat -guard:cf -cetcompat \
    -timestamp:0 -opt:ref -opt:icf -runtime-pseudo-reloc:no \
    -debug -pdb:"${output%.dll}.pdb" -pdbaltpath:%_PDB% -pdbsourcepath:'C:\marrowfinch' \
    -def:"$def" -out:"$output" $objects
