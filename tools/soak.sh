#!/usr/bin/env bash
# Soak runs, watched for memory growth after the first calls and for a cost
# per step that changes during the run:
#   - the stand-in host's floating case (tests/soak/simhost_soak.cpp), when
#     simhost is built;
#   - the four libraries driven directly (tests/soak/soak_driver.cpp).
#
#   tools/soak.sh              10^6 steps each (CI, about 5 s)
#   tools/soak.sh 10000000     10^7 steps each (about 40 s)
set -euo pipefail
cd "$(dirname "$0")/.."

steps=${1:-1000000}
cmake --preset ci >/dev/null
targets=(rilmo_soak)
grep -q '^simhost_soak:' <(cmake --build --preset ci --target help 2>/dev/null | sed 's/ .*//') && targets+=(simhost_soak)
cmake --build --preset ci --target "${targets[@]}"
status=0
for t in "${targets[@]}"; do
  echo "== $t $steps"
  build-ci/tests/soak/$t "$steps" || status=1
done
exit $status
