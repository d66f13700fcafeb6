#!/usr/bin/env bash
# Builds the encoder, the test receiver and the clip maker (optimised, into
# build/bin), makes the test clip in a scratch folder, starts the receiver on
# a loopback port the system chooses, runs Brannock there for a few seconds
# with the file source playing the clip and the stream going to the receiver
# over KOPL (the receiver acknowledges as a decoder does), then prints the
# receiver's report. Fails when no picture decoded. KOPL paths come only from
# non-loopback addresses: on a machine without one the stream goes over plain
# UDP ("-upd").
# Extra arguments go to the encoder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON >/dev/null
cmake --build build --target Brannock test_receiver make_test_clip
root=$(pwd)
scratch=$(mktemp -d)
echo "Running in $scratch"
cd "$scratch"
"$root/build/bin/make_test_clip" clip

kopl=1
transport=()
if [ -z "$(ip -4 -o addr show scope global 2>/dev/null)" ]; then
  echo "No non-loopback IPv4 address here, so no KOPL path: streaming over plain UDP (-upd)"
  kopl=0
  transport=(-upd)
fi
"$root/build/bin/test_receiver" -clip clip.yuv -idle 2000 -max 120000 -kopl "$kopl" >receiver.txt &
receiver=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' receiver.txt)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run-encoder.sh: the receiver did not start" >&2
  kill "$receiver" 2>/dev/null || true
  exit 1
fi
echo "Receiver on 127.0.0.1:$port"

# The file source is named: automatic selection would prefer other sources.
cat >settings.xml <<EOF
<?xml version="1.0"?>
<root><KV_HD_ENCODER CaptureDriver="FSRC" FileSource="clip.yuv" video_type="7200576" video_rate="25000" file422="1" DecoderIP="127.0.0.1" udp_port="$port"/></root>
EOF
encoder_status=0
"$root/build/bin/Brannock" -ttl 60 -logfile encoder.log "${transport[@]}" "$@" >encoder.txt 2>&1 || encoder_status=$?
receiver_status=0
wait "$receiver" || receiver_status=$?
grep -v '^PORT ' receiver.txt
echo "Encoder log: $scratch/encoder.log (exit status $encoder_status)"
if [ "$receiver_status" -ne 0 ]; then
  echo "run-encoder.sh: no picture decoded" >&2
  exit 1
fi
