#!/usr/bin/env bash
# The end-to-end demo: installs what is needed, builds the library, the evaluation
# libraries and the demo's programs, then designs, trains, saves and evaluates a model:
#   bash scripts/demo.sh [TECHNIQUE]
# TECHNIQUE is the design technique of the training sample (LHS by default).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release anvil_demo_train anvil_demo_eval anvil_demo_java
bash build/release/examples/anvil-demo "${1:-LHS}"
