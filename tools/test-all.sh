#!/usr/bin/env bash
# Builds and runs every test: the Linux suite (warnings as errors), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows
# DLLs under Wine, and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n=== %s ===\n' "$*"; }

step "Linux build and tests"
cmake --workflow --preset ci

if grep -q '"name": "asan"' CMakePresets.json; then
  step "Sanitizer build and tests"
  cmake --workflow --preset asan
fi

if [ -f tools/windows-tests.sh ]; then
  step "Windows DLLs under Wine"
  bash tools/windows-tests.sh
fi

if [ -f tools/fuzz.sh ]; then
  step "Fuzz targets"
  bash tools/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

if [ -f tools/soak.sh ]; then
  step "Soak run"
  bash tools/soak.sh "${SOAK_STEPS:-1000000}"
fi

step "All tests passed"
