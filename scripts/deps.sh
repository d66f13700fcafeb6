#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Quick when everything is already there.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev
  clang libclang-rt-14-dev
  curl iproute2
  libswscale-dev libx264-dev libavcodec-dev
  libisal-dev
  libgsm1-dev libspeex-dev
  cimg-dev liblodepng-dev
  mate-backgrounds
  libcli11-dev libyaml-cpp-dev libspdlog-dev libre2-dev
  libssl-dev
  libfabric-dev libasound2-dev
  libturbojpeg0-dev
  libinih-dev
  libwxgtk3.2-dev locales
  libtinyxml-dev xvfb xauth x11-utils imagemagick xdg-utils
  x11-apps fonts-dejavu-core
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The control program's number texts are checked under a German locale
# (decimal comma); a Debian system has only C and C.UTF-8 by default.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
