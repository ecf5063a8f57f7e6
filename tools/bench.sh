#!/usr/bin/env bash
# Builds the benchmarks (optimised, with debug information, in build-bench/)
# and runs them, then counts the instructions per call of every export
# under callgrind.
#
#   tools/bench.sh                    everything (about 3 minutes)
#   tools/bench.sh --no-callgrind     the timings only
#   tools/bench.sh -- <args>          extra arguments for the benchmark program,
#                                     e.g. -- --benchmark_filter=regulation
#
# Instructions per call: each case runs twice under
#   valgrind --tool=callgrind --toggle-collect=<export> rilmo_callcount <case> <calls>
# (10 000 and 30 000 calls after the same warm-up); the difference of the
# two totals over 20 000 calls is the steady cost of one call, without the
# first call and the warm-up. For a per-line profile of one case:
#   valgrind --tool=callgrind --toggle-collect=regulation --dump-instr=yes \
#       --callgrind-out-file=cg.out build-bench/bench/rilmo_callcount regulation:full_load 20000
#   callgrind_annotate --auto=yes --inclusive=yes cg.out
set -euo pipefail
cd "$(dirname "$0")/.."

callgrind=1
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-callgrind) callgrind=0 ;;
    --) shift; args=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRILMO_TESTS=OFF >/dev/null
cmake --build build-bench --target rilmo_bench rilmo_callcount

# One core, so that the figures do not wander between cores.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
"${pin[@]}" build-bench/bench/rilmo_bench --benchmark_min_time=0.5 "${args[@]}"

[ $callgrind -eq 1 ] || exit 0
command -v valgrind >/dev/null || { echo "valgrind not installed: no instruction counts"; exit 0; }

count=build-bench/bench/rilmo_callcount
lib=build-bench/lib
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

total() {  # total: <export> <case> <calls>
  valgrind --tool=callgrind --toggle-collect="$1" --callgrind-out-file="$out/cg" "$count" "$2" "$3" >/dev/null 2>&1
  sed -n 's/^summary: *//p;s/^totals: *//p' "$out/cg" | head -1
}

printf '\n%-28s %s\n' "case" "instructions per call"
cases=(regulation:partial_load regulation:soft_start regulation:transition regulation:full_load
       regulation:pitch_stop generator pitchservo probe_bare probe_guarded)
[ -f $lib/kapstel.so ] && cases+=(servo)
[ -f $lib/hydrel.so ] && cases+=(hydrel)
[ -f $lib/murvane.so ] && cases+=(murvane:1 murvane:6 murvane:32)
for c in "${cases[@]}"; do
  fn=${c%%:*}
  a=$(total "$fn" "$c" 10000)
  b=$(total "$fn" "$c" 30000)
  printf '%-28s %s\n' "$c" "$(( (b - a) / 20000 ))"
done
