#!/usr/bin/env bash
# Builds every program (optimised, into build/bin: Brannock, Caddlow,
# Quibbet, glimmerfen, the test receiver and the clip maker), makes the test
# clip in a scratch folder, starts the receiver on a loopback port the
# system chooses, runs the encoder there for a few seconds with the file
# source playing the clip and the stream going to the receiver over KOPL
# (the receiver acknowledges as a decoder does), then prints the receiver's
# report. Fails when no picture decoded. KOPL paths come only from
# non-loopback addresses: on a machine without one the stream goes over
# plain UDP ("-upd").
#   --gen 3|5   the codec generation: 3 streams with Brannock (the default),
#               5 with Caddlow; --receiver-gen tells the receiver another one
#   --keep      keeps the scratch folder (clip, settings, logs); it is
#               removed otherwise
# Further arguments go to the encoder.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=3
receiver_gen=""
keep=0
encoder_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --gen) gen=${2:?--gen needs 3 or 5}; shift 2 ;;
    --receiver-gen) receiver_gen=${2:?--receiver-gen needs 3 or 5}; shift 2 ;;
    --keep) keep=1; shift ;;
    *) encoder_args+=("$1"); shift ;;
  esac
done
case "$gen" in
  3) encoder=Brannock ;;
  5) encoder=Caddlow ;;
  *) echo "run-encoder.sh: --gen takes 3 (Brannock) or 5 (Caddlow), not \"$gen\"" >&2; exit 2 ;;
esac
receiver_gen=${receiver_gen:-$gen}

./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON >/dev/null
cmake --build build --target Brannock Caddlow Quibbet glimmerfen Tollmere Lanterra UnrealEditor-VarnockEditor \
  test_receiver make_test_clip
root=$(pwd)
scratch=$(mktemp -d)
receiver=""
finish() {
  [ -n "$receiver" ] && kill "$receiver" 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then
    echo "Scratch folder kept: $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap finish EXIT
cd "$scratch"
"$root/build/bin/make_test_clip" clip

kopl=1
transport=()
if [ -z "$(ip -4 -o addr show scope global 2>/dev/null)" ]; then
  echo "No non-loopback IPv4 address here, so no KOPL path: streaming over plain UDP (-upd)"
  kopl=0
  transport=(-upd)
fi
# The report goes to receiver.txt, the receiver's own log lines to
# receiver.log.
"$root/build/bin/test_receiver" -clip clip.yuv -idle 2000 -max 120000 -kopl "$kopl" -gen "$receiver_gen" \
  >receiver.txt 2>receiver.log &
receiver=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' receiver.txt)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run-encoder.sh: the receiver did not start" >&2
  exit 1
fi
echo "Receiver on 127.0.0.1:$port"

# A control port nobody listens on, from the system's range of ephemeral
# ports, so that another encoder on the machine (on 1802, say) does not make
# this one wait for its port.
read -r low high </proc/sys/net/ipv4/ip_local_port_range
control=""
for _ in $(seq 1 50); do
  candidate=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    control=$candidate
    break
  fi
done
[ -n "$control" ] || { echo "run-encoder.sh: no free control port found" >&2; exit 1; }
echo "$encoder's control port: 127.0.0.1:$control (build/bin/Quibbet -p $control get::bitrate)"

# The file source is named: automatic selection would prefer other sources.
cat >settings.xml <<EOF
<?xml version="1.0"?>
<root><KV_HD_ENCODER CaptureDriver="FSRC" FileSource="clip.yuv" video_type="7200576" video_rate="25000" file422="1" DecoderIP="127.0.0.1" udp_port="$port" PHPENCODER="$control"/></root>
EOF
encoder_status=0
"$root/build/bin/$encoder" -ttl 60 -logfile encoder.log "${transport[@]}" "${encoder_args[@]}" >encoder.txt 2>&1 ||
  encoder_status=$?
receiver_status=0
wait "$receiver" || receiver_status=$?
receiver=""
grep -v '^PORT ' receiver.txt
if [ "$keep" -eq 1 ]; then
  echo "Encoder log: $scratch/encoder.log (exit status $encoder_status), receiver log: $scratch/receiver.log"
else
  echo "$encoder exit status $encoder_status (--keep keeps its log)"
fi
if [ "$receiver_status" -ne 0 ]; then
  echo "run-encoder.sh: no picture decoded" >&2
  exit 1
fi
