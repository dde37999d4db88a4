#!/bin/sh
# The expected lines of a file listing, made by find: every plain file below MACHINE_FOLDER
# that has no hidden name on its way, not following links, as "size,mtime,path" with the
# machine folder replaced by UNIT_FOLDER. Sorted, so callers compare sets of lines.
# usage: find_listing.sh MACHINE_FOLDER UNIT_FOLDER
set -eu
machine=$1
unit=$2
cd "$machine"
find . -mindepth 1 -name '.*' -prune -o -type f -printf "%s,%Ts,$unit/%P\n" | LC_ALL=C sort
