#!/usr/bin/env bash
# Configures and builds the whole project into build/ (or $BUILD_DIR). Arguments go to the
# configure step (for example -DDESKTOP_E2E_PROCESSORS=3). A compiler warning in the project's
# code fails the build (-DENABLE_WARNINGS_AS_ERRORS=OFF lets it pass).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
# Line tables only (-g1): backtraces keep files and lines, while full debug information made
# the tree about 6 GB, more than a build machine's free disk may hold. Configure with
# -DCMAKE_BUILD_TYPE=Debug to debug with locals.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DENABLE_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
