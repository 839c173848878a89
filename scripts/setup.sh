#!/bin/sh
# Installs what tarvo needs on Debian 12 (when missing), then configures and
# builds it in build/. Run as root, or as a user with sudo, from anywhere.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="g++ cmake make libgtest-dev libx11-dev xvfb"
missing=""
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
