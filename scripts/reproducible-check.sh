#!/bin/sh
# Builds the release artefacts twice, from two copies of the source in
# folders of different names and depths, with a different generator, umask,
# locale and time zone, minutes apart, and checks that they are the same
# bytes. On success prints each artefact's SHA-256; on a difference shows
# where, with diffoscope.
#
#   reproducible-check.sh [--plugins] [--work-dir DIR]
#
# By default the copies are of the commit checked out (one a clone, one from
# `git archive`), and the artefacts are the plugin, the host tool and the
# archive of every release preset. --plugins builds only the plugin
# libraries, from the working tree as it is: the quick form the test suite
# runs.
set -eu

# The presets that make release artefacts, and what each makes, below its
# build folder; the plugin and its symbols come first.
release_presets="default windows-x64 linux-aarch64"
artefacts_of() { # preset
    case $1 in
        default) set -- src/libmarrowfinch.so src/libmarrowfinch.so.debug host/vesk-host/vesk-host \
            "packages/*-linux-x86_64.tar.gz" "packages/*-linux-x86_64-symbols.tar.gz" ;;
        windows-x64) set -- bin/marrowfinch.dll bin/marrowfinch.pdb host/vesk-host/vesk-host.exe \
            "packages/*-windows-x64.zip" "packages/*-windows-x64-symbols.zip" ;;
        linux-aarch64) set -- src/libmarrowfinch.so src/libmarrowfinch.so.debug host/vesk-host/vesk-host \
            "packages/*-linux-aarch64.tar.gz" "packages/*-linux-aarch64-symbols.tar.gz" ;;
    esac
    if [ "$mode" = plugins ]; then echo "$1 $2"; else echo "$*"; fi
}

source_dir=$(cd "$(dirname "$0")/.." && pwd)
mode=release
work=$source_dir/build/reproducible-check
while [ $# -gt 0 ]; do
    case $1 in
        --plugins) mode=plugins ;;
        --work-dir) work=$2; shift ;;
        *) echo "usage: $0 [--plugins] [--work-dir DIR]" >&2; exit 2 ;;
    esac
    shift
done

say() { echo "reproducible-check: $*"; }
die() { say "$*" >&2; exit 2; }

# The two builds differ in everything that must not matter. Each gets its
# own folder name, at its own depth, under the work folder.
first=$work/1
second=$work/second-copy/at-another-depth/2
rm -rf "$work"
mkdir -p "$first" "$second"
work=$(cd "$work" && pwd)
first=$work/1
second=$work/second-copy/at-another-depth/2

in_git=false
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    in_git=true
fi

if [ "$mode" = release ]; then
    $in_git || die "needs a git checkout: it builds the commit checked out"
    commit=$(git -C "$source_dir" rev-parse HEAD)
    commit_time=$(git -C "$source_dir" log -1 --format=%ct HEAD)
    if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
        say "note: the working tree has changes; this checks the commit $commit without them"
    fi
    # A clone finds the archives' date in git; the exported tree is given
    # it as SOURCE_DATE_EPOCH. Both must come to the same archives.
    git clone --quiet --no-checkout "$source_dir" "$first/marrowfinch"
    git -C "$first/marrowfinch" checkout --quiet --detach "$commit"
    git -C "$source_dir" archive --prefix=marrowfinch/ "$commit" | tar -x -C "$second"
else
    # The files the working tree holds: tracked, or new and not ignored.
    # shellcheck disable=SC2016 # the inner shell expands $f
    copy_tree() {
        if $in_git; then
            (cd "$source_dir" &&
                git ls-files -z --cached --others --exclude-standard |
                xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
                tar --null -T - -c) | tar -x -C "$1"
        else
            (cd "$source_dir" && tar --exclude=./build -c .) | tar -x -C "$1"
        fi
    }
    mkdir -p "$first/marrowfinch" "$second/marrowfinch"
    copy_tree "$first/marrowfinch"
    copy_tree "$second/marrowfinch"
    commit=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null || echo "(not a git checkout)")
    commit_time=""
fi

# One build with Makefiles and one with Ninja, when there is Ninja: the
# order of objects on the link line must not depend on the generator.
first_generator="Unix Makefiles"
second_generator="Unix Makefiles"
if command -v ninja >/dev/null 2>&1; then
    second_generator=Ninja
else
    say "no ninja: both builds use $first_generator"
fi

presets=""
for preset in $release_presets; do
    case $preset in
        windows-x64) compiler=x86_64-w64-mingw32-g++-posix package=g++-mingw-w64-x86-64-posix ;;
        linux-aarch64) compiler=aarch64-linux-gnu-g++ package=g++-aarch64-linux-gnu ;;
        *) compiler=c++ package=g++ ;;
    esac
    if ! command -v "$compiler" >/dev/null 2>&1; then
        say "SKIPPED $preset: no $compiler (Debian package $package)"
        continue
    fi
    presets="$presets $preset"
done

targets="marrowfinch vesk-host"
configure_options=""
if [ "$mode" = plugins ]; then
    targets=marrowfinch
    # Only the plugin is built, so only the plugin is configured: no test,
    # benchmark or checker to look for packages and compilers for.
    configure_options="-DMARROWFINCH_BUILD_TESTS=OFF -DMARROWFINCH_BUILD_BENCHMARKS=OFF
        -DMARROWFINCH_BUILD_VESK_HOST=OFF --no-warn-unused-cli"
fi

# build COPY GENERATOR: configures and builds every preset in COPY, with
# the environment already set by the caller.
# shellcheck disable=SC2086 # $targets and $configure_options are lists
build() {
    copy=$1/marrowfinch generator=$2
    for preset in $presets; do
        log=$1/$preset.log
        say "building $preset in $copy ($generator, umask $(umask), LC_ALL=$LC_ALL, TZ=$TZ)"
        if ! (cd "$copy" &&
            cmake --preset "$preset" -G "$generator" $configure_options &&
            cmake --build --preset "$preset" --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target $targets &&
            if [ "$mode" = release ]; then cpack --config "build/$preset/CPackConfig.cmake"; fi
        ) >"$log" 2>&1; then
            tail -n 40 "$log" >&2
            die "the $preset build in $copy failed; its log: $log"
        fi
    done
}

# Settings from the caller's environment that would change what is built
# stay out of both builds, so the sums printed are those of a plain build.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_GENERATOR CMAKE_BUILD_TYPE SOURCE_DATE_EPOCH
export LANGUAGE=

(
    umask 022
    LC_ALL=C TZ=UTC0
    export LC_ALL TZ
    build "$first" "$first_generator"
)
(
    umask 077
    LC_ALL=C.UTF-8 TZ=CHAST-12:45
    export LC_ALL TZ
    if [ -n "$commit_time" ]; then
        SOURCE_DATE_EPOCH=$commit_time
        export SOURCE_DATE_EPOCH
    fi
    build "$second" "$second_generator"
)

failed=0
summary=""
cd "$work"
for preset in $presets; do
    for pattern in $(artefacts_of "$preset"); do
        # shellcheck disable=SC2086 # the pattern names one archive
        one=$(ls -d "$first/marrowfinch/build/$preset/"$pattern 2>/dev/null || true)
        relative=${one#"$first/marrowfinch/build/$preset/"}
        two=$second/marrowfinch/build/$preset/$relative
        if [ -z "$one" ] || [ ! -f "$one" ] || [ ! -f "$two" ]; then
            say "MISSING $preset/$pattern" >&2
            failed=1
            continue
        fi
        if cmp -s "$one" "$two"; then
            summary="$summary$(sha256sum "$one" | cut -d' ' -f1)  $preset/$(basename "$one")
"
            continue
        fi
        failed=1
        say "DIFFERS $preset/$relative: $(cmp "$one" "$two" 2>&1 | sed 's/.* differ: //')" >&2
        report=$work/$(basename "$one").diffoscope.txt
        if command -v diffoscope >/dev/null 2>&1; then
            timeout 900 diffoscope --no-progress --text "$report" \
                --max-diff-block-lines 40 "$one" "$two" >/dev/null 2>&1 || true
            if [ -s "$report" ]; then
                head -n 150 "$report" >&2
                say "the whole report: $report" >&2
            else
                say "diffoscope gave no report" >&2
            fi
        else
            cmp -l "$one" "$two" | head -n 20 >&2
            say "install diffoscope (Debian package diffoscope-minimal) to see what differs" >&2
        fi
    done
done

if [ "$failed" -ne 0 ]; then
    say "FAILED: two builds of $commit differ; both are kept in $work" >&2
    exit 1
fi
say "identical in both builds of $commit:"
printf '%s' "$summary"
cd /
rm -rf "$work"
