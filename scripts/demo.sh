#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release anvil_demo
./build/release/examples/anvil_demo "$@"
