#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and the machine
# lacks. Run as root on Debian.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev python3 pkg-config groff-base man-db
  libgtest-dev libgmock-dev libbenchmark-dev libmuparser-dev libedit-dev
  libfparser-dev libixion-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64
  pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest python3-dask python3-distributed
  python3-numexpr
  dpkg-dev lintian debootstrap wixl msitools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
