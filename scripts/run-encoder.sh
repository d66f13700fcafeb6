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
# The shared-memory source would be chosen before the file source: a run that
# plays a file names it.
printf '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<root>\r\n <KV_HD_ENCODER CaptureDriver="FSRC"/>\r\n</root>\r\n' >settings.xml
exec "$root/build/bin/Brannock" -ttl 20 "$@"
