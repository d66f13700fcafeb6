#!/usr/bin/env bash
# Builds the encoder and runs it on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
exec build/bin/Brannock -v "$@"
