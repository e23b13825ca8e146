#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages: the compiler and build tools,
# GoogleTest, zlib, Boost.Math, and the open solvers and the automatic-differentiation library
# that the solver stand-in is built on. Packages already present are not fetched again, so the
# script is quick on a prepared machine. The fuzzing toolchain has its own script,
# scripts/install-fuzz-deps.sh.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev zlib1g-dev
          libboost-math-dev libadolc-dev coinor-libclp-dev coinor-libcbc-dev
          coinor-libipopt-dev coinor-libbonmin-dev)
if [ "${1:-}" = --fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "--- installing from Debian's packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "--- apt-get update"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
