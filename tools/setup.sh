#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --all also those of the
# full test suite (cross compilers and Wine for the Windows DLLs, clang for
# the fuzz targets, valgrind). Packages already present are not asked for.
set -euo pipefail

packages=(g++ cmake ninja-build binutils googletest libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libyaml-cpp-dev gnuplot-nox)
if [ "${1:-}" = "--all" ]; then
  packages+=(clang libclang-rt-14-dev valgrind
             g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing packages: ${missing[*]}; install them as root (apt-get install ...)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
