#!/usr/bin/env bash
# Builds the encoder and runs it for 20 main-loop cycles in a scratch folder
# (its settings.xml and settings.xml.bak are written there), then it shuts
# down by itself. Extra arguments go to the encoder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
root=$(pwd)
scratch=$(mktemp -d)
echo "Running in $scratch"
cd "$scratch"
exec "$root/build/bin/Brannock" -ttl 20 "$@"
