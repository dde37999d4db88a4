#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Then the unit's programs
# are built with AddressSanitizer and UndefinedBehaviorSanitizer in a second tree and the
# whole-unit tests (label "whole_unit") run there; any sanitizer report fails the run.
#   SANITIZED=1  runs every end-to-end test (label "sanitized") in the sanitizer tree
#   SANITIZED=0  skips the sanitizer tree
# By default the sanitizer tree is skipped, with a note, when the first part took longer than
# SANITIZED_BUDGET_SECONDS (1200): a cold machine stays within its time.
# The first ctest run starts two tests per core (TEST_JOBS sets another number): most tests wait
# rather than compute. The desktop's end-to-end runs (label "gui", one at a time) miss their
# deadlines on a machine loaded that much, so each takes enough of ctest's slots that while it
# runs, no more tests run than there are cores. Tests start in the order of
# scripts/test-costs.txt (scripts/update-test-costs.py writes it): the longest first, the
# desktop's runs before the rest, as their chain is the longest; tests it lacks start last.
# The tests that share one stopped clock with a simulator need a machine that keeps up with
# it: they run after the others, one at a time.
# Arguments go to the first ctest run only (which then runs those tests alone).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
sanitized=${SANITIZED_BUILD_DIR:-$top/build-sanitized}
jobs=$(nproc)
test_jobs=${TEST_JOBS:-$((2 * jobs))}
desktop_slots=$((test_jobs > jobs ? test_jobs - jobs + 1 : 1))
quiet_tests='^PanelKeyTiming\.'
mode=${SANITIZED:-auto}
started=$SECONDS
echo "== free disk where the trees go: $(df -h --output=avail "$top" | tail -1 | tr -d ' ')"
"$top/scripts/install-deps.sh"
phase=$SECONDS
"$top/scripts/build.sh" -DDESKTOP_E2E_PROCESSORS="$desktop_slots"
echo "== build: $((SECONDS - phase)) s"
phase=$SECONDS
status=0
# The sources follow .clang-format; the files that differ are listed and fail the run.
"$top/scripts/check-format.sh" || status=$?
rm -f "$build"/fuzz/*-coverage.txt
mkdir -p "$build/Testing/Temporary"
cp "$top/scripts/test-costs.txt" "$build/Testing/Temporary/CTestCostData.txt"
if [ $# -gt 0 ]; then
  (cd "$build" && ctest -j "$test_jobs" --output-on-failure --timeout 600 "$@") || status=$?
else
  (cd "$build" && ctest -j "$test_jobs" -E "$quiet_tests" --output-on-failure --timeout 600) || status=$?
  (cd "$build" && ctest -R "$quiet_tests" --output-on-failure --timeout 600) || status=$?
fi
echo "== tests: $((SECONDS - phase)) s"
# How much the fuzzers that report it covered in this run.
for summary in "$build"/fuzz/*-coverage.txt; do
  if [ -f "$summary" ]; then
    echo "== fuzz coverage: $(basename "$summary")"
    cat "$summary"
  fi
done
elapsed=$((SECONDS - started))
if [ "$mode" = auto ] && [ "$elapsed" -gt "${SANITIZED_BUDGET_SECONDS:-1200}" ]; then
  echo "== sanitizer tree skipped: the build and tests took ${elapsed} s (budget ${SANITIZED_BUDGET_SECONDS:-1200} s)"
  mode=0
fi
if [ "$mode" != 0 ]; then
  if [ "$mode" = 1 ]; then target=sanitized_tests label='sanitized|whole_unit'; else target=sanitized_whole_unit_tests label=whole_unit; fi
  echo "== sanitizer tree: $sanitized (tests labelled $label)"
  cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DENABLE_SANITIZERS=ON -DENABLE_TSAN_TESTS=OFF -DENABLE_FUZZERS=OFF -DENABLE_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
  cmake --build "$sanitized" -j "$jobs" --target "$target"
  # The report check runs last (a fixture) and fails on any report a test's processes wrote.
  if [ "$mode" = 1 ]; then
    (cd "$sanitized" && ctest -L "$label" -j "$jobs" --output-on-failure --timeout 900) || status=$?
  else
    # The same tests' assertions decide in the first tree; here the instrumented programs run
    # much slower, so only what the sanitizers report fails the run.
    (cd "$sanitized" && ctest -L "$label" -j "$jobs" --output-on-failure --timeout 900) ||
      echo "== note: a whole-unit test failed in the sanitizer tree (its assertions are decided in $build)"
    cmake -DDIR="$sanitized/sanitizer-reports" -P "$top/cmake/CheckSanitizerReports.cmake" || status=$?
  fi
fi
exit $status
