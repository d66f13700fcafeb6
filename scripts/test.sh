#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds the programs optimised (RelWithDebInfo, as
# scripts/build.sh builds them) and runs the program tests (ctest label
# "program": they start Brannock and Caddlow and read the log), and the codec
# and driver test programs whole, on those.
# Prints the time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${QV_SKIP_DEPS:-}" ] || ./scripts/deps.sh
BUILD=${QV_TEST_BUILD:-build-test}
OPT_BUILD=${QV_TEST_OPT_BUILD:-$BUILD-opt}
JOBS=${QV_TEST_JOBS:-$(nproc)}
OPT_WHOLE_TESTS="test_codec_common test_codec_gen3 test_codec_gen5 test_pipeline"
TSAN_BUILD=${QV_TEST_TSAN_BUILD:-$BUILD-tsan}
# The threaded test programs run under ThreadSanitizer: one word each, the
# program, optionally ":" and a GoogleTest filter naming its threaded cases.
# The NDI receive cases are left out for now: the loopback NDI runtime's
# receive writes a frame buffer the source is still delivering from, a
# race of its own to be mended apart.
# The codec oracle cases are left out as codec arithmetic, not threads.
TSAN_TESTS="test_pipeline:-Driver/OracleTest.*
  test_capture:-Ndi*
  test_control
  test_video:ImageConverter*:FrameScaler*
  test_net:SendLayer*:Kopl*:*ThroughRelay*:PullStream*
  test_output:VideoMonitor*:CdiOutput*:NdiOutput*:*NdiOutputFormats*:LocalAudioOut*:AudioMonitor*
  test_tollmere_shell"

stage() {
  local name=$1 t0=$SECONDS
  shift
  "$@"
  echo "test.sh: stage \"$name\" took $((SECONDS - t0)) s"
}

# What a failed test program printed: the assertions that failed and the
# sanitiser reports, which the program's own log lines can push out of the
# last lines, then the last lines.
failure_of() {
  grep -E -A 12 ': Failure$|^\[  FAILED  \]|runtime error:|^==[0-9]+==ERROR' "$1" | head -n 150 || true
  echo "--- last lines of $1:"
  tail -n 40 "$1"
}
export -f failure_of

sanitised_build() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON >/dev/null
  # The OpenFX libraries are built first, so that their share of the stage
  # shows.
  stage "OpenFX libraries" cmake --build "$BUILD" --target qv_ofx_support qv_ofx_hostsupport
  cmake --build "$BUILD"
}

all_tests() {
  # intercept_tls_get_addr=0: GCC 12's sanitizer runtime takes a thread's
  # dynamic TLS block (a loaded library's thread_local data) that happens to
  # start 16 bytes into a page for one with an old glibc header, and the
  # leak checker's thread tracer then dies on the words it reads before it
  # ("Tracer caught signal 11") after every test has passed: test_lanterra,
  # which loads the plug-in, did so in 2 of 14 runs side by side.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
  # ctest starts every test case in a process of its own; each test program
  # also runs once whole, so that a case which leaves state behind for the
  # next one fails here. The program tests are left out: each of their
  # cases is a run of a program of its own already. The programs run side
  # by side, the largest first, so that the longest do not end the stage
  # alone.
  local program name programs=()
  while read -r program; do
    name=$(basename "$program")
    [ "$name" != test_programs ] || continue
    programs+=("$name")
  done < <(find "$BUILD/tests" -maxdepth 1 -name 'test_*' -type f -executable -printf '%s %p\n' | sort -rn | cut -d' ' -f2-)
  echo "test.sh: each test program once as a whole, $JOBS at a time: ${programs[*]}"
  printf '%s\n' "${programs[@]}" | (cd "$BUILD/tests" && xargs -P "$JOBS" -I{} bash -c \
    './{} --gtest_brief=1 >{}.whole.log 2>&1 || { failure_of {}.whole.log; echo "FAILED as one process: {}"; exit 1; }; echo "test.sh: {} passed as a whole"') ||
    return 1
}

optimised_program_tests() {
  cmake -S . -B "$OPT_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON >/dev/null
  cmake --build "$OPT_BUILD" --target test_programs gui_tollmere_panel $OPT_WHOLE_TESTS
  ctest --test-dir "$OPT_BUILD" --output-on-failure -j "$JOBS" -L 'program|gui'
  # The codecs' byte-equal round trips and kernel checks, and the driver's
  # cases that decode what it sent, run optimised too, each program whole:
  # register allocation and vector code can go wrong where the sanitised
  # build passes, and memory one case leaves behind is not the sanitiser's.
  local name
  for name in $OPT_WHOLE_TESTS; do
    (cd "$OPT_BUILD/tests" && "./$name" --gtest_brief=1 >"$name.opt.log" 2>&1) ||
      { failure_of "$OPT_BUILD/tests/$name.opt.log"; echo "FAILED optimised: $name"; return 1; }
  done
}

# The threaded programs built with -fsanitize=thread (a build of their own)
# and their threaded cases run, one program at a time.
thread_sanitised_tests() {
  local entry name filter targets=()
  for entry in $TSAN_TESTS; do targets+=("${entry%%:*}"); done
  cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON \
    -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 >/dev/null
  cmake --build "$TSAN_BUILD" --target "${targets[@]}"
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  for entry in $TSAN_TESTS; do
    name=${entry%%:*}
    filter='*'
    [ "$name" = "$entry" ] || filter=${entry#*:}
    (cd "$TSAN_BUILD/tests" && env -u DISPLAY "./$name" --gtest_brief=1 --gtest_filter="$filter" >"$name.tsan.log" 2>&1) ||
      { grep -a -A 30 'WARNING: ThreadSanitizer' "$TSAN_BUILD/tests/$name.tsan.log" | head -n 80;
        failure_of "$TSAN_BUILD/tests/$name.tsan.log"; echo "FAILED under ThreadSanitizer: $name"; return 1; }
  done
}

# The transports under loss (ctest label "lossmatrix"): its cases stream in
# real time, side by side in network namespaces of their own, about a minute
# on 2 cores; the sanitised build skips it.
loss_matrix() {
  cmake --build "$OPT_BUILD" --target test_loss_matrix loss_case
  ctest --test-dir "$OPT_BUILD" --output-on-failure -L lossmatrix
}

stage build sanitised_build
stage tests all_tests
stage "optimised-program tests" optimised_program_tests
stage "loss matrix" loss_matrix
stage "thread-sanitised tests" thread_sanitised_tests
