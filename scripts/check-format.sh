#!/usr/bin/env bash
# Checks the tracked C and C++ sources against .clang-format without changing them: lists
# every file clang-format would change and exits 1 when there is one (0 when all match).
#   scripts/check-format.sh                 every tracked .c, .cpp and .h file
#   scripts/check-format.sh FILE_OR_DIR...  only those (tracked files below a folder)
#   FIX=1 scripts/check-format.sh ...       formats them in place instead
# CLANG_FORMAT names the program (default clang-format; Debian's package "clang-format").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null; then
  echo "check-format: $tool not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
# Tracked sources only, so build trees and scratch files are never read.
mapfile -d '' files < <(git ls-files -z -- "${@:-.}" | grep -zE '\.(c|cpp|h)$' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ sources given" >&2
  exit 2
fi
jobs=$(nproc)
if [ "${FIX:-0}" = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$jobs" "$tool" -i --style=file
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi
# One line per file that differs; clang-format's own messages are not kept.
differing=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" sh -c \
  '"$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' "$tool" | sort)
if [ -n "$differing" ]; then
  count=$(printf '%s\n' "$differing" | wc -l)
  printf '%s\n' "$differing"
  echo "check-format: $count of ${#files[@]} files differ from .clang-format (FIX=1 $0 formats them)" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} files match .clang-format"
