#!/usr/bin/env bash
# One generation's slice split by stage: instructions (callgrind, one dump
# per picture, only the pictures the bench times) and time (perf record -e
# cpu-clock, the slice thread) of one 1920 x 272 4:2:2 slice, I and P at
# 20,000 and 80,000 kbit/s, every stage on the slice's thread. Needs
# valgrind and perf, and a Release build with -DQV_BENCH=ON.
#   scripts/slice-profile.sh [-g 3|5] [-c 1|0] [-t "I P"] [-C cpus] [-r runs] [bench binary] [output folder]
# -g the generation (3), -c the content (1 the photographic pan, 0 the
# synthetic sequence), -t the picture kinds, -C the processors the perf runs
# are pinned to (taskset), -r perf runs a case (each with its own table).
# Each case's folder keeps stages.json (and stages-N.json per perf run):
# slice_stages.py --compare puts two generations' cases side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gen=3 content=1 kinds="I P" cpus="" runs=1
while getopts g:c:t:C:r: o; do
    case $o in
        g) gen=$OPTARG ;;
        c) content=$OPTARG ;;
        t) kinds=$OPTARG ;;
        C) cpus=$OPTARG ;;
        r) runs=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
bench=${1:-build-bench/bench/codec_slice_bench}
out=${2:-build-bench/slice-profile/gen$gen-photo$content}
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
# The bench codes this many pictures before its clock starts.
warmup=60
for kind in $kinds; do
    p=$([ "$kind" = P ] && echo 1 || echo 0)
    for kbps in 20000 80000; do
        name=$kind$kbps
        dir=$out/$name
        rm -rf "$dir" && mkdir -p "$dir"
        filter="BM_Qvel$gen/lines:272/422:1/P:$p/kbps:$kbps/photo:$content/pool:0"
        valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" --toggle-collect="qvel$gen::CodecEnc*" \
            --dump-after="qvel$gen::CodecEncEndFrame*" "$bench" --benchmark_filter="$filter" \
            --benchmark_min_time=10 >"$dir/callgrind.log" 2>&1
        n=$(find "$dir" -name 'cg.out.*' | wc -l)
        dumps=$(seq $((warmup + 1)) "$n" | sed "s#^#$dir/cg.out.#")
        for run in $(seq "$runs"); do
            perf record -q -e cpu-clock -o "$dir/perf-$run.data" "${pin[@]}" "$bench" --benchmark_filter="$filter" \
                --benchmark_min_time=3 >"$dir/perf-$run.log" 2>&1
            ms=$(grep -o 'sliceCpuMs=[0-9.]*' "$dir/perf-$run.log" | head -n 1 | cut -d= -f2)
            echo "== gen $gen $name photo:$content run $run: $ms ms a slice (load: $(cut -d' ' -f1-3 /proc/loadavg))"
            # shellcheck disable=SC2086
            python3 "$here/slice_stages.py" --gen "$gen" --perf "$dir/perf-$run.data" --slice-ms "$ms" \
                --save "$dir/stages-$run.json" $dumps
        done
        cp "$dir/stages-$runs.json" "$dir/stages.json"
    done
done
