#!/usr/bin/env bash
# Builds the Windows DLLs with mingw-w64 (presets mingw-i686 and mingw-x64)
# and runs their tests under Wine: export and import tables, binding by name
# and ordinal, the stdcall argument removal of the 32-bit DLLs, and the call
# sequences compared bit for bit with the Linux libraries (built here in
# build-win-linux as the reference).
#
# Without the cross compilers or Wine the Windows tests are skipped with a
# message and the script succeeds; with CI=true they are required.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix \
            i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump wine; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if command -v dpkg-query >/dev/null; then
  for pkg in wine32:i386 wine64; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  why="missing: ${missing[*]} (install g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64, see tools/setup.sh --all)"
  if [ "${CI:-}" = "true" ]; then
    echo "windows-tests: cannot run the Windows tests on CI: $why" >&2
    exit 1
  fi
  echo "windows-tests: Windows tests SKIPPED: $why"
  exit 0
fi

export WINEDEBUG=-all

echo "--- Linux reference build (build-win-linux)"
cmake -S . -B build-win-linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRILMO_WERROR=ON \
      -DRILMO_TESTS=ON -DRILMO_BENCH=OFF -DRILMO_HOST=OFF >/dev/null
cmake --build build-win-linux --target conformance_runner

for preset in mingw-i686 mingw-x64; do
  build="build-$preset"
  echo "--- $preset ($build)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  export WINEPREFIX="$PWD/$build/wineprefix"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX (once; slow)"
  fi
  wine wineboot -i >/dev/null 2>&1
  status=0
  ctest --preset "$preset" || status=$?
  wineserver -w || true
  [ $status -eq 0 ] || exit $status
done

echo "windows-tests: the DLLs are in build-mingw-i686/lib and build-mingw-x64/lib"
