#!/usr/bin/env bash
# Generation 3's slice split by stage: instructions (callgrind, one dump per
# picture, only the pictures the bench times) and time (perf record -e
# cpu-clock, the slice thread) of one 1920 x 272 slice of the photographic
# 4:2:2 pan, I and P at 20,000 and 80,000 kbit/s, every stage on the slice's
# thread. Needs valgrind and perf, and a Release build with -DQV_BENCH=ON.
#   scripts/slice-profile.sh [bench binary] [output folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-build-bench/bench/codec_slice_bench}
out=${2:-build-bench/slice-profile}
# The bench codes this many pictures before its clock starts.
warmup=60
for p in 0 1; do
    for kbps in 20000 80000; do
        name=$([ "$p" = 1 ] && echo P || echo I)$kbps
        dir=$out/$name
        rm -rf "$dir" && mkdir -p "$dir"
        filter="BM_Qvel3/lines:272/422:1/P:$p/kbps:$kbps/photo:1/pool:0"
        valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" --toggle-collect='qvel3::CodecEnc*' \
            --dump-after='qvel3::CodecEncEndFrame*' "$bench" --benchmark_filter="$filter" \
            --benchmark_min_time=10 >"$dir/callgrind.log" 2>&1
        perf record -q -e cpu-clock -o "$dir/perf.data" "$bench" --benchmark_filter="$filter" \
            --benchmark_min_time=3 >"$dir/perf.log" 2>&1
        n=$(find "$dir" -name 'cg.out.*' | wc -l)
        echo "== $name (load: $(cut -d' ' -f1-3 /proc/loadavg))"
        python3 "$here/slice_stages.py" --perf "$dir/perf.data" $(seq $((warmup + 1)) "$n" | sed "s#^#$dir/cg.out.#")
    done
done
