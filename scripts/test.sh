#!/bin/sh
# Builds tarvo and runs the whole test suite: as released on all cores, as
# released on one thread, the window front end's tests with tarvo built for
# that front end, the Windows program and its chosen tests under wine, and
# everything built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails the run.
#
# Every stage runs even when an earlier one failed, so that one failure does
# not hide the others; a stage whose build failed is reported as failed
# without running its tests. At the end one line per stage gives its result,
# and the exit status is non-zero when any stage failed.
set -u
cd "$(dirname "$0")/.."

jobs="$(nproc)"
summary=""
failed=0

# stage NAME COMMAND...: runs the command, notes its result under NAME.
stage() {
  name="$1"
  shift
  echo "=== $name"
  if "$@"; then
    summary="$summary$(printf '  passed  %s' "$name")
"
    return 0
  fi
  summary="$summary$(printf '  FAILED  %s' "$name")
"
  failed=1
  return 1
}

# skipped NAME WHY: notes a stage that could not run because one it needs failed.
skipped() {
  summary="$summary$(printf '  FAILED  %s (not run: %s)' "$1" "$2")
"
  failed=1
}

setup() {
  sh scripts/setup.sh &&
    # Independent references that some tests compare against.
    sh scripts/install-packages.sh python3 python3-cctbx python3-gemmi gemmi python3-spglib python3-xraylib \
      python3-periodictable &&
    # The plot tests: a virtual X server with its fonts, a screenshot of a test
    # plot (xwd, then netpbm to PNG) and Ghostscript to render the PostScript copies.
    sh scripts/install-packages.sh xvfb xfonts-base x11-apps netpbm ghostscript
}

# Set-up built the program alone; the tests and benchmarks are built here.
release_build() { cmake --build build -j "$jobs"; }
release_tests() { ctest --test-dir build --output-on-failure -j "$jobs"; }
# Once more on one thread: what runs over all cores must give the same.
one_thread_tests() { TARVO_THREADS=1 ctest --test-dir build --output-on-failure -j "$jobs"; }

# tarvo with its console in a window of its own (-DTARVO_FRONTEND=kit): built
# with only the tests of that front end, which run the program and its
# windows on virtual X servers of their own; the rest of the suite drives the
# terminal build above.
kit_build() {
  cmake -S . -B build-kit -DCMAKE_BUILD_TYPE=Release -DTARVO_FRONTEND=kit >/dev/null &&
    cmake --build build-kit -j "$jobs" --target tarvo test_kit_frontend test_window_console test_kit_plot test_xlib_kit
}
kit_tests() {
  ctest --test-dir build-kit --output-on-failure -j "$jobs" \
    -R '^(KitProgram|KitFrontEnd|WindowConsole|Wcinit|KitPlot|XlibKitWindows)\.'
}

# The Windows program, cross-built with mingw-w64 (cmake/mingw-w64.cmake)
# with only the tests chosen for it (readers, store, merging, statistics,
# window console and plot windows), which run under wine; then tarvo.exe
# itself under wine on virtual X servers, driven by the kit build's
# test_win_program.
windows_build() {
  sh scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 xdotool &&
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARVO_FRONTEND=kit \
      -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build build-win -j "$jobs" --target tarvo windows_tests
}
windows_tests() { ctest --test-dir build-win --output-on-failure -j "$jobs"; }
windows_program() {
  cmake -S . -B build-kit -DTARVO_WINDOWS_PROGRAM="$PWD/build-win/tarvo.exe" \
    -DTARVO_WINE_PREFIX="$PWD/build-win/wineprefix" >/dev/null &&
    cmake --build build-kit -j "$jobs" --target test_win_program &&
    ctest --test-dir build-kit --output-on-failure -R '^WinProgram\.'
}

sanitizer_build() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BENCHMARKS=OFF >/dev/null &&
    cmake --build build-sanitize -j "$jobs"
}
sanitizer_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
}

if stage "set-up and the program" setup; then
  if stage "release build of the tests" release_build; then
    stage "release tests, all threads" release_tests
    stage "release tests, one thread" one_thread_tests
  else
    skipped "release tests, all threads" "build failed"
    skipped "release tests, one thread" "build failed"
  fi
  if stage "window front end build" kit_build; then
    stage "window front end tests" kit_tests
  else
    skipped "window front end tests" "build failed"
  fi
  if stage "Windows build" windows_build; then
    stage "Windows tests under wine" windows_tests
    if [ -f build-kit/CMakeCache.txt ]; then
      stage "Windows program under wine" windows_program
    else
      skipped "Windows program under wine" "no window front end build"
    fi
  else
    skipped "Windows tests under wine" "build failed"
    skipped "Windows program under wine" "build failed"
  fi
  if stage "sanitizer build" sanitizer_build; then
    stage "sanitizer tests" sanitizer_tests
  else
    skipped "sanitizer tests" "build failed"
  fi
else
  for name in "release build of the tests" "release tests, all threads" "release tests, one thread" \
    "window front end build" "window front end tests" "Windows build" "Windows tests under wine" \
    "Windows program under wine" "sanitizer build" "sanitizer tests"; do
    skipped "$name" "set-up failed"
  done
fi

echo
echo "Stages:"
printf '%s' "$summary"
if [ "$failed" -ne 0 ]; then
  echo "Some stages failed."
  exit 1
fi
echo "Every stage passed."
