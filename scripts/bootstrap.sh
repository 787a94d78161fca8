#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need. Idempotent: when every
# package is present it only checks and returns.
set -euo pipefail

PKGS=(
  cmake ninja-build ccache pkg-config git
  g++ libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libstb-dev libutf8proc-dev libgcrypt20-dev zlib1g-dev
  libboost-dev libssl-dev libexpat1-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  libgcrypt-mingw-w64-dev libz-mingw-w64-dev
  wine64 fonts-wine xvfb xauth openssl file
  chromium
  clang libclang-rt-dev
  swtpm swtpm-tools tpm2-tools
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "bootstrap: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
