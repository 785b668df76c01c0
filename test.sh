#!/usr/bin/env bash
# Builds the debug version (sanitizers on, warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
brumo_install_packages "${BRUMO_BUILD_PACKAGES[@]}" "${BRUMO_TEST_PACKAGES[@]}"
cmake --preset debug >/dev/null
cmake --build --preset debug
# Widgets render offscreen.
export QT_QPA_PLATFORM=offscreen
export BRUMO_REQUIRE_AUDIO=1; scripts/start-pulse.sh # playback tests must play here, not skip
ctest --preset debug -j "$(nproc)" "$@"
# Each fuzz harness a few seconds on its seeds and the corpus it grew before (fuzz/run_long.sh
# runs them for hours).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/run.sh "${BRUMO_FUZZ_SECONDS:-8}"
