#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/*_fuzz.cpp) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a bounded time on its seed
# corpus: fuzz/corpus/<target>/ (or fuzz/corpus/<target without _fuzz>/),
# with the flags in fuzz/<target>.options when there is one.
# New inputs go to a scratch folder, the checked-in corpus stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QV_FUZZ_BUILD:-build-fuzz}
RUNS=${QV_FUZZ_RUNS:-20000}
SECONDS_EACH=${QV_FUZZ_SECONDS:-20}
JOBS=${QV_FUZZ_JOBS:-4}

targets=()
for src in fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_SANITIZE=ON -DQV_WERROR=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One target's run, its output in its own log: shown whole when it fails,
# its closing statistics when it passes.
run_target() {
  local t=$1 seeds work extra=()
  seeds="fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds="fuzz/corpus/${t%_fuzz}"
  work="$scratch/$t"
  mkdir -p "$work"
  local args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  # fuzz/<target>.options: extra libFuzzer flags of that target, one line.
  [ -f "fuzz/$t.options" ] && read -r -a extra < "fuzz/$t.options"
  if "$BUILD/fuzz/$t" -runs="$RUNS" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
      ${extra[@]+"${extra[@]}"} "${args[@]}" >"$scratch/$t.log" 2>&1; then
    echo "fuzz: $t (${RUNS} runs, at most ${SECONDS_EACH} s) ${extra[*]}: $(grep -E '^stat::number_of_executed_units' "$scratch/$t.log" | tr -s ' ')"
  else
    cat "$scratch/$t.log"
    echo "fuzz: FAILED $t"
    return 1
  fi
}
export -f run_target
export BUILD RUNS SECONDS_EACH scratch
# Each run is one process on one core: they run side by side.
printf '%s\n' "${targets[@]}" | xargs -P "${QV_FUZZ_PARALLEL:-$(nproc)}" -I{} bash -c 'run_target {}'
