#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
BUILD=${QV_TEST_BUILD:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
cmake --build "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
# ctest starts every test case in a process of its own; each test program
# also runs once whole, so that a case which leaves state behind for the
# next one fails here.
for program in "$BUILD"/tests/test_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  (cd "$BUILD/tests" && "./$name" --gtest_brief=1 >"$name.whole.log" 2>&1) ||
    { tail -n 40 "$BUILD/tests/$name.whole.log"; echo "FAILED as one process: $name"; exit 1; }
done
