#!/bin/sh
# make coverage: the image's line, function and branch coverage from the
# scenarios (scenarios/ and scenarios/board/, on the emulated board) and the
# board tests' key scripts (every board test that drives the real image:
# the game, differential, timing, power and battery tests), as
# build/coverage/index.html. Nothing is instrumented: the board records
# what the image that is flashed executes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/coverage"
image="$root/build/board/firmware/AT91SAM7L/firmware.elf"
bench="$root/build/host/tools/bench/tallix-bench"
tests="$root/build/host/tests/board/board_tests"
branches="--rc lcov_branch_coverage=1"

rm -rf "$out"
mkdir -p "$out/runs"
echo "== scenarios on the board"
"$bench" run --target board --image "$image" --coverage "$out/scenarios.info" \
  "$root/scenarios" "$root/scenarios/board" >"$out/scenarios.log" || {
  cat "$out/scenarios.log"; exit 1; }
tail -n 1 "$out/scenarios.log"
echo "== the board tests' key scripts"
TALLIX_BOARD_COVERAGE_DIR="$out/runs" "$tests" --gtest_brief=1 >"$out/tests.log" 2>&1 || {
  cat "$out/tests.log"; exit 1; }
set -- -a "$out/scenarios.info"
for f in "$out"/runs/*.info; do [ -e "$f" ] && set -- "$@" -a "$f"; done
lcov --quiet $branches "$@" -o "$out/coverage.info"
rm -rf "$out/runs"
genhtml --quiet $branches --demangle-cpp --title "Tallix firmware on the board" --prefix "$root" \
  --output-directory "$out" "$out/coverage.info"
echo "== scenarios alone"
lcov --summary $branches "$out/scenarios.info" 2>&1 | grep -E 'lines|functions|branches'
echo "== scenarios and the board tests' scripts"
lcov --summary $branches "$out/coverage.info" 2>&1 | grep -E 'lines|functions|branches'
echo "report: $out/index.html"
