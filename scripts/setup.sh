#!/bin/sh
# Installs what tarvo needs on Debian 12 (when missing), then configures and
# builds the program alone, as build/tarvo: the tests and benchmarks are left
# to scripts/test.sh. Run as root, or as a user with sudo, from anywhere.
set -eu
cd "$(dirname "$0")/.."

sh scripts/install-packages.sh g++ cmake make libgtest-dev libx11-dev xvfb

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tarvo
