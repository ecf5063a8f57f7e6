#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, clang) and runs each for a
# bounded time, all in parallel; fails on any finding.
#
#   tools/fuzz.sh              60 s per target (CI)
#   tools/fuzz.sh 600          10 minutes per target
#   tools/fuzz.sh 600 fuzz_murvane fuzz_servo   only these targets
#
# Each target first replays its seeds (tests/fuzz/corpus/<name>/) and its
# regression cases (tests/fuzz/regressions/<name>/), then fuzzes with a
# working corpus in build-fuzz/fuzz-work/<name>/ (kept between runs). A
# finding is written to build-fuzz/fuzz-findings/<name>-crash-...; copy it
# into tests/fuzz/regressions/<name>/ once it is fixed, so that it is
# replayed from then on (also by ctest in the fuzz build).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

cmake --preset fuzz >/dev/null
all_targets=$(cmake --build --preset fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\): .*/\1/p' | grep -v '^fuzz_rilmo_')
# shellcheck disable=SC2086
cmake --build --preset fuzz --target $all_targets

# Absolute paths: a target may change its working folder (the noise
# library reads its input file from there).
root=$(pwd)
bin=$root/build-fuzz/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # shellcheck disable=SC2206
  targets=($all_targets)
fi

mkdir -p build-fuzz/fuzz-findings build-fuzz/fuzz-logs
pids=()
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work=$root/build-fuzz/fuzz-work/$name
  mkdir -p "$work"
  dirs=("$work")
  for d in "$root/tests/fuzz/corpus/$name" "$root/tests/fuzz/regressions/$name"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  # -rss_limit_mb: the noise library keeps its table for the life of the
  # process; the targets bound its size, so 4 GB is never reached by design.
  "$bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/fuzz-findings/$name-" "${dirs[@]}" \
    >"build-fuzz/fuzz-logs/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=build-fuzz/fuzz-logs/${t#fuzz_}.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    printf '%-26s ok   %s runs, %s\n' "$t" "${runs:-?}" "${cov:-?}"
  else
    printf '%-26s FINDING, see %s\n' "$t" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$log" | head -5 || true
    status=1
  fi
done
exit $status
