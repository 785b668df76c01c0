#!/usr/bin/env bash
# Builds the debug version (sanitizers on, warnings as errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

# The wall time of each stage, printed at the end, also when a stage fails.
stage_names=()
stage_times=()
stage_now=""
stage_start=0
stage() {
    stage_end
    stage_now="$1"
    stage_start=$(date +%s.%N)
}
stage_end() {
    [ -n "$stage_now" ] || return 0
    stage_names+=("$stage_now")
    stage_times+=("$(awk -v a="$stage_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')")
    stage_now=""
}
report() {
    local rc=$?
    stage_end
    echo "--- test.sh stages (wall seconds)" >&2
    local i total=0
    for i in "${!stage_names[@]}"; do
        printf '%-14s %8s\n' "${stage_names[$i]}" "${stage_times[$i]}" >&2
        total=$(awk -v a="$total" -v b="${stage_times[$i]}" 'BEGIN { printf "%.1f", a + b }')
    done
    printf '%-14s %8s%s\n' total "$total" "$([ $rc -ne 0 ] && echo "  (failed, exit $rc)")" >&2
}
trap report EXIT

stage "install check"
. scripts/deps.sh
brumo_install_packages "${BRUMO_BUILD_PACKAGES[@]}" "${BRUMO_TEST_PACKAGES[@]}"
stage configure
cmake --preset debug >/dev/null
stage build
cmake --build --preset debug
stage ctest
# Widgets render offscreen.
export QT_QPA_PLATFORM=offscreen
export BRUMO_REQUIRE_AUDIO=1; scripts/start-pulse.sh # playback tests must play here, not skip
ctest --preset debug -j "$(nproc)" "$@"
# Each fuzz harness a few seconds on its seeds and the corpus it grew before (fuzz/run_long.sh
# runs them for hours); ctest above replayed both under the debug build's sanitizers.
stage "fuzz configure"
cmake --preset fuzz >/dev/null
stage "fuzz build"
cmake --build --preset fuzz
stage "fuzz run"
fuzz/run.sh "${BRUMO_FUZZ_SECONDS:-8}"
