#!/bin/sh
# Builds tarvo and runs the whole test suite three times: as released on all
# cores, as released on one thread, and built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh

# Independent references that some tests compare against.
sh scripts/install-packages.sh python3 python3-cctbx python3-gemmi python3-spglib python3-xraylib python3-periodictable
# The plot tests: a virtual X server with its fonts, a screenshot of a test
# plot (xwd, then netpbm to PNG) and Ghostscript to render the PostScript copies.
sh scripts/install-packages.sh xvfb xfonts-base x11-apps netpbm ghostscript

jobs="$(nproc)"
ctest --test-dir build --output-on-failure -j "$jobs"
# Once more on one thread: what runs over all cores must give the same.
TARVO_THREADS=1 ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
