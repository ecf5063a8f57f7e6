#!/usr/bin/env bash
# Soak run: the four libraries driven as a host drives them, watched for
# memory growth after the first call and for a cost per step that changes
# during the run (tests/soak/soak_driver.cpp).
#
#   tools/soak.sh              10^6 steps (CI, about 2 s)
#   tools/soak.sh 10000000     10^7 steps (about 15 s)
set -euo pipefail
cd "$(dirname "$0")/.."

steps=${1:-1000000}
cmake --preset ci >/dev/null
cmake --build --preset ci --target rilmo_soak
build-ci/tests/soak/rilmo_soak "$steps"
