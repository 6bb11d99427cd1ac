#!/bin/sh
# Packs a staged install tree into a release archive whose bytes depend on
# the files' contents alone: members sorted by name, every time set to one
# given moment, owner root, modes 0755 or 0644, no extra fields.
#   make-archive.sh STAGED_TREE TOP_FOLDER EPOCH_SECONDS OUTPUT.tar.gz|OUTPUT.zip
set -eu
staged=$1 top=$2 epoch=$3 output=$4

work=$(dirname "$output")/archive-root
rm -rf "$work"
mkdir -p "$work"
cp -R "$staged" "$work/$top"

# The builder's umask decides the modes of the folders that installing
# created; what the archive records is fixed here instead.
chmod -R u+rwX,go=rX,go-w "$work/$top"
find "$work/$top" -exec touch -h -d "@$epoch" {} +

cd "$work"
case "$output" in
    *.tar.gz)
        tar --create --format=gnu --sort=name --numeric-owner --owner=0 --group=0 \
            --mtime="@$epoch" "$top" | gzip -9 -n >"$output"
        ;;
    *.zip)
        rm -f "$output"
        # Zip keeps local time; -X leaves out the extra fields that would
        # record owners and times once more.
        find "$top" -type f | LC_ALL=C sort |
            TZ=UTC0 zip -q -X -9 -@ "$output"
        ;;
    *)
        echo "make-archive.sh: unknown archive type: $output" >&2
        exit 2
        ;;
esac
cd - >/dev/null
rm -rf "$work"
