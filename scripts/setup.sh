#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's packages and the npm registry.
# Safe to run again: it only installs what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake make g++ googletest
  mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine64 xvfb x11-utils imagemagick
  zip unzip p7zip-full python3 python3-aiosmtpd
  gcab cabextract libarchive-tools zlib1g-dev libdeflate-dev
  clang libfuzzer-14-dev strace
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm usually comes with the machine's Node.js; Debian's own npm conflicts with that build.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi

# The Windows 7-Zip-style command-line archiver used as a real peer in the end-to-end tests.
if [ ! -f "$here/tools/node_modules/7zip-bin/win/x64/7za.exe" ]; then
  mkdir -p "$here/tools"
  (cd "$here/tools" && npm install --no-audit --no-fund --silent 7zip-bin@5 >/dev/null)
fi
echo "setup: done"
