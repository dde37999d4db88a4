#!/usr/bin/env bash
# Builds the topicsvc kernel module out of tree with Kbuild.
# Usage: build-module.sh SOURCE_TOP OUT_DIR [KDIR]
# The module's host files (topicsvc/kernel) and the portable core (topicsvc/core) are
# linked into OUT_DIR/kmod so Kbuild writes its objects there, never into the source tree.
# Prints the path of the built topicsvc.ko on success.
set -euo pipefail
top=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=kernel-env.sh
. "$here/kernel-env.sh"
kdir=${3:-$(tsv_find_kdir)} || { echo "no kernel headers found under /usr/src" >&2; exit 2; }

stage=$out/kmod
mkdir -p "$stage/core" "$stage/include"
find "$stage" -type l -delete
for f in "$top"/topicsvc/kernel/Kbuild "$top"/topicsvc/kernel/*.[ch]; do
  [ -e "$f" ] && ln -s "$f" "$stage/"
done
for dir in core include; do
  for f in "$top"/topicsvc/$dir/*.[ch]; do
    [ -e "$f" ] && ln -s "$f" "$stage/$dir/"
  done
done

make -s -C "$kdir" M="$stage" -j "$(nproc)" modules >"$out/kbuild.log" 2>&1 || { cat "$out/kbuild.log" >&2; exit 1; }
if grep -q 'warning:' "$out/kbuild.log"; then
  cat "$out/kbuild.log" >&2
  echo "the module build has warnings" >&2
  exit 1
fi
echo "$stage/topicsvc.ko"
