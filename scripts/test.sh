#!/bin/sh
# Builds tarvo and runs the whole test suite: as released on all cores, as
# released on one thread, the window front end's tests with tarvo built for
# that front end, the Windows program and its chosen tests under wine, and
# everything built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh

# Independent references that some tests compare against.
sh scripts/install-packages.sh python3 python3-cctbx python3-gemmi gemmi python3-spglib python3-xraylib python3-periodictable
# The plot tests: a virtual X server with its fonts, a screenshot of a test
# plot (xwd, then netpbm to PNG) and Ghostscript to render the PostScript copies.
sh scripts/install-packages.sh xvfb xfonts-base x11-apps netpbm ghostscript

jobs="$(nproc)"
# Set-up built the program alone; the tests and benchmarks are built here.
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# Once more on one thread: what runs over all cores must give the same.
TARVO_THREADS=1 ctest --test-dir build --output-on-failure -j "$jobs"

# tarvo with its console in a window of its own (-DTARVO_FRONTEND=kit): built
# with only the tests of that front end, which run the program and its
# windows on virtual X servers of their own; the rest of the suite drives the
# terminal build above.
cmake -S . -B build-kit -DCMAKE_BUILD_TYPE=Release -DTARVO_FRONTEND=kit >/dev/null
cmake --build build-kit -j "$jobs" --target tarvo test_kit_frontend test_window_console test_kit_plot test_xlib_kit
ctest --test-dir build-kit --output-on-failure -j "$jobs" \
  -R '^(KitProgram|KitFrontEnd|WindowConsole|Wcinit|KitPlot|XlibKitWindows)\.'

# The Windows program, cross-built with mingw-w64 (cmake/mingw-w64.cmake)
# with only the tests chosen for it (readers, store, merging, statistics,
# window console and plot windows), which run under wine; then tarvo.exe
# itself under wine on virtual X servers, driven by the kit build's
# test_win_program.
sh scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 xdotool
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARVO_FRONTEND=kit \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j "$jobs" --target tarvo windows_tests
ctest --test-dir build-win --output-on-failure -j "$jobs"
cmake -S . -B build-kit -DTARVO_WINDOWS_PROGRAM="$PWD/build-win/tarvo.exe" \
  -DTARVO_WINE_PREFIX="$PWD/build-win/wineprefix" >/dev/null
cmake --build build-kit -j "$jobs" --target test_win_program
ctest --test-dir build-kit --output-on-failure -R '^WinProgram\.'

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCHMARKS=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
