#!/usr/bin/env bash
# The delay through an encoder program: the file source plays a 1080p 4:2:2
# camera-like clip at the given rate, the stream goes over plain UDP to the
# delay receiver on a loopback port, which reports the time from each
# picture's time stamp (the wall clock, "UseEpochTS" 1) to its last packet.
#   scripts/program-delay.sh PROGRAM FPS KBPS [SECONDS] [extra encoder args]
# PROGRAM is the path of Brannock or Caddlow; the build dir holding
# bin/delay_receiver is BIN (default build-rel/bin). Run it pinned with
# taskset for figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "$1"); fps=$2; kbps=$3; seconds=${4:-20}
shift $(( $# < 4 ? $# : 4 ))
bin=${BIN:-$root/build-rel/bin}
scratch=$(mktemp -d)
cd "$scratch"
clip=${CLIP_DIR:-/tmp}/delay-clip-$fps
[ -f "$clip.yuv" ] || "$bin/delay_receiver" -make "$clip" -rate "$fps" -frames 24
"$bin/delay_receiver" -seconds "$((seconds + 4))" -skip 4 >receiver.txt &
receiver=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' receiver.txt)
  [ -n "$port" ] && break
  sleep 0.1
done
cat >settings.xml <<XML
<?xml version="1.0"?>
<root><KV_HD_ENCODER CaptureDriver="FSRC" FileSource="$clip.yuv" video_type="19201080" video_rate="$((fps * 1000))" file422="1" DecoderIP="127.0.0.1" udp_port="$port" UseEpochTS="1"/></root>
XML
"$program" -ttl "$((seconds * 10 + 20))" -logfile encoder.log -upd -bitrate "$kbps" "$@" >encoder.txt 2>&1 || true
wait "$receiver" || true
echo "$(basename "$program") ${fps}fps ${kbps}kbps: $(grep -v '^PORT ' receiver.txt)"
{ grep -c "DROP" encoder.log || true; } | sed 's/^/  drop lines: /'
if [ -n "${KEEP:-}" ]; then echo "  kept $scratch"; else rm -rf "$scratch"; fi
