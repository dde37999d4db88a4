#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. With SANITIZED=1 it then
# builds the unit's programs with AddressSanitizer and UndefinedBehaviorSanitizer in a second
# tree and runs the end-to-end tests there. Arguments go to the first ctest run only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
sanitized=${SANITIZED_BUILD_DIR:-$top/build-sanitized}
jobs=$(nproc)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
status=0
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600 "$@") || status=$?
if [ "${SANITIZED:-0}" = 1 ]; then
  echo "== sanitized tree: $sanitized"
  cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DENABLE_SANITIZERS=ON -DENABLE_TSAN_TESTS=OFF -DENABLE_FUZZERS=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
  cmake --build "$sanitized" -j "$jobs" --target sanitized_tests
  (cd "$sanitized" && ctest -L sanitized -j "$jobs" --output-on-failure --timeout 900) || status=$?
fi
exit $status
