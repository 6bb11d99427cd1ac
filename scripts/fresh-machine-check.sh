#!/bin/sh
# Proves that the README's two commands do all the set-up on a new machine:
# makes a bare Debian 12 root, puts only make and git in it, clones the
# current commit there and runs `make demo`, then `make test`, inside it.
# Needs root and the network; takes about 20 minutes.
#
# The throwaway root gets /proc and /dev bound into it. It is removed only
# once /proc/mounts shows nothing mounted below it: a recursive delete
# through a bound /dev would delete this machine's own devices.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-machine-check: needs root (debootstrap, chroot, mount)" >&2
    exit 2
fi
commit=$(git -C "$project" rev-parse HEAD)
if [ -n "$(git -C "$project" status --porcelain --untracked-files=no)" ]; then
    echo "note: uncommitted changes are not part of the check; it takes commit $commit"
fi

# The mirror apt already uses here, from either form of apt's sources.
mirror=$(
    {
        grep -hE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v suite="$suite" '$3 == suite { print $2 }'
        grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk '$2 ~ /\/debian\/?$/ { print $2 }'
    } | head -n 1
)
mirror=${mirror:-http://deb.debian.org/debian}
security_mirror=$(grep -hoE 'https?://[^ ]*debian-security/?' \
    /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null | head -n 1 || true)

if ! command -v debootstrap >/dev/null 2>&1; then
    echo "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/marrowfinch-fresh-machine.XXXXXX")
log_dir=$root.logs
mkdir -p "$log_dir"

mounted_below_root() {
    awk -v root="$root" 'index($2, root "/") == 1 { found = 1 } END { exit !found }' /proc/mounts
}

clean_up() {
    status=$?
    trap - EXIT INT TERM
    # Deepest mount points first; then look again before deleting anything.
    awk -v root="$root" 'index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r point; do
            umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
        done
    if mounted_below_root; then
        echo "fresh-machine-check: still mounted below $root, left in place:" >&2
        awk -v root="$root" 'index($2, root "/") == 1 { print "  " $2 }' /proc/mounts >&2
    else
        rm -rf --one-file-system "$root"
    fi
    mkdir -p "$project/build"
    rm -rf "$project/build/fresh-machine-logs"
    cp -r "$log_dir" "$project/build/fresh-machine-logs" 2>/dev/null || true
    rm -rf "$log_dir"
    exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

echo "commit $commit, Debian $suite from $mirror"
echo "root $root, logs $log_dir"

started=$(date +%s)
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log_dir/debootstrap.log" 2>&1; then
    tail -n 20 "$log_dir/debootstrap.log"
    exit 1
fi
{
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security_mirror" ] || echo "deb $security_mirror $suite-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "debootstrap: $(($(date +%s) - started)) s"

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

inside() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 CI=true DEBIAN_FRONTEND=noninteractive sh -c "$1"
}

inside "apt-get update -qq && apt-get install -y -qq --no-install-recommends make git ca-certificates" \
    >"$log_dir/base.log" 2>&1 || { tail -n 20 "$log_dir/base.log"; exit 1; }
git clone -q --no-local "$project" "$root/work/marrowfinch"
git -C "$root/work/marrowfinch" checkout -q "$commit"

failed=""
for goal in demo test; do
    echo
    echo "==== make $goal"
    started=$(date +%s)
    if inside "cd /work/marrowfinch && make $goal" >"$log_dir/$goal.log" 2>&1; then
        result=passed
    else
        result=FAILED
        failed="$failed $goal"
    fi
    elapsed=$(($(date +%s) - started))
    tail -n 15 "$log_dir/$goal.log"
    echo "---- make $goal: $result in $((elapsed / 60)) min $((elapsed % 60)) s"
done

echo
if [ -n "$failed" ]; then
    echo "fresh-machine-check: FAILED:$failed (logs in build/fresh-machine-logs)"
    exit 1
fi
echo "fresh-machine-check: both commands passed on a bare Debian $suite root"
