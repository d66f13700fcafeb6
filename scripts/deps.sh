#!/usr/bin/env bash
# Installs the Debian packages the programs, the tests and (with "bench")
# the benchmarks need, without recommended packages; prints how many it
# installs and what they download. Quick when everything is already there.
# CImg is one header: it is taken from the cimg-dev package without
# installing that package, whose dependencies (OpenCV, GDAL, VTK, Qt, MPI,
# LLVM: some 230 packages) no part of the build uses.
#   ./scripts/deps.sh          programs and tests (what CI and the README use)
#   ./scripts/deps.sh bench    the same and the benchmarks' peers and picture
set -euo pipefail
cd "$(dirname "$0")/.."

# Building the programs: compilers, generators, and the libraries they link
# (sound codecs; PNG and JPEG pictures; the settings file; the CDI fabric and
# ALSA; glimmerfen's command line, YAML, log and patterns; the control
# program's toolkit and XML files; the plug-in host library's expat and the
# plug-in's PulseAudio client and OpenCL loader).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libavcodec-dev libspeex-dev libgsm1-dev
  liblodepng-dev libturbojpeg0-dev
  libinih-dev
  libfabric-dev libasound2-dev
  libcli11-dev libyaml-cpp-dev libspdlog-dev libre2-dev
  libwxgtk3.2-dev libtinyxml-dev
  libexpat1-dev libpulse-dev ocl-icd-opencl-dev opencl-headers
)
# Running them: the HTTP client calls curl; the run script reads the
# machine's addresses with ip; the control program opens addresses with
# xdg-open.
RUN_PACKAGES=(
  curl iproute2 xdg-utils
)
# The tests, and the fuzz targets (clang with its sanitiser and fuzzer run
# time); xmllint checks the settings profile; the control program's window
# tests run on Xvfb (xauth for xvfb-run, xwininfo, screenshots with xwd
# through ImageMagick, a font for the labels) and its number texts under a German locale; the sound tests
# start PulseAudio servers of their own; the plug-in's OpenCL pass runs on
# PoCL.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  libxml2-utils
  xvfb xauth x11-utils x11-apps imagemagick fonts-dejavu-core locales
  pulseaudio pulseaudio-utils pocl-opencl-icd
)
# The benchmarks: Google Benchmark, the well-known peers they measure
# against, the photograph the codec benchmarks code, and ffmpeg, which
# codes the whole-program benchmark's clip with libx264.
BENCH_PACKAGES=(
  libbenchmark-dev libyuv-dev libswscale-dev libx264-dev libisal-dev libssl-dev
  mate-backgrounds ffmpeg
)

PACKAGES=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
for set in "$@"; do
  case "$set" in
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    *) echo "deps.sh: unknown set \"$set\" (known: bench)" >&2; exit 2 ;;
  esac
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return
  $SUDO apt-get update -q >/dev/null
  updated=1
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  log=$(mktemp)
  if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  grep -E "newly installed|^Need to get|^After this operation" "$log" || true
  count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' "$log")
  size=$(sed -n 's/^Need to get \([^ ]* [^ ]*\).*/\1/p' "$log")
  echo "deps: ${#missing[@]} of ${#PACKAGES[@]} named packages were missing; installed ${count:-0} packages, downloaded ${size:-0 B}"
  rm -f "$log"
else
  echo "deps: all ${#PACKAGES[@]} named packages are installed"
fi

# CImg.h from the package archive, into the builds' dependency folder
# (build-deps/, which CMake searches first), kept while the archive's
# version is the one unpacked.
cimg_dir=build-deps/cimg
cimg_version() { apt-cache show --no-all-versions cimg-dev 2>/dev/null | sed -n 's/^Version: //p' | head -n 1; }
wanted=$(cimg_version)
if [ -z "$wanted" ]; then
  apt_update
  wanted=$(cimg_version)
fi
have=$(cat "$cimg_dir/VERSION" 2>/dev/null || true)
if [ -z "$wanted" ]; then
  echo "deps.sh: the package archive knows no cimg-dev" >&2
  exit 1
fi
if [ "$have" != "$wanted" ] || [ ! -f "$cimg_dir/CImg.h" ]; then
  scratch=$(mktemp -d)
  # apt's download user must be able to write the folder.
  chmod 777 "$scratch"
  (cd "$scratch" && apt-get download -q "cimg-dev=$wanted" >/dev/null)
  dpkg-deb -x "$scratch"/cimg-dev_*.deb "$scratch/root"
  mkdir -p "$cimg_dir"
  cp "$scratch/root/usr/include/CImg.h" "$cimg_dir/CImg.h"
  echo "$wanted" >"$cimg_dir/VERSION"
  rm -rf "$scratch"
  echo "deps: CImg.h $wanted unpacked into $cimg_dir"
fi
# The control program's number texts are checked under a German locale
# (decimal comma); a Debian system has only C and C.UTF-8 by default.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
