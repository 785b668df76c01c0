#!/usr/bin/env bash
# Start-up cost of brumoctl against sox, the yardstick of a small audio command-line tool:
# `brumoctl --version`, `brumoctl --volume DIR list` (eleven banks with short loops) and
# `sox --version`, each run RUNS times in a row; reports the mean wall time of each, brumoctl's
# times as a multiple of sox's, and how many shared libraries brumoctl loads.
#
#   bench/cli_startup.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   RUNS=200 bench/cli_startup.sh
#
# Goal: both brumoctl commands within 3 x sox --version.
set -euo pipefail

BRUMOCTL=${1:-build/release/brumoctl}
RUNS=${RUNS:-100}

for tool in "$BRUMOCTL" sox ldd; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brumo-startup-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# A pedal volume: eleven banks, each with a record and a one-second loop in the pedal's format.
VOLUME="$WORK/volume"
for bank in 0 1 2 3 4 5 6 7 8 9 10; do
    mkdir -p "$VOLUME/BANK$bank"
done
sox -n -r 44100 -c 1 -b 32 -e signed-integer "$WORK/loop.wav" synth 1 sine 440
for bank in 0 1 2 3 4 5 6 7 8 9 10; do
    "$BRUMOCTL" --volume "$VOLUME" import "BANK$bank" "$WORK/loop.wav"
done

# Mean milliseconds per run of the command, over RUNS runs (after one warm-up run).
mean_ms() {
    "$@" >/dev/null 2>&1
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < RUNS; i++)); do
        "$@" >/dev/null 2>&1
    done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$RUNS" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}

sox_ms=$(mean_ms sox --version)
version_ms=$(mean_ms "$BRUMOCTL" --version)
list_ms=$(mean_ms "$BRUMOCTL" --volume "$VOLUME" list)

printf '%-40s %8s ms\n' "sox --version" "$sox_ms"
printf '%-40s %8s ms  (%s x sox)\n' "brumoctl --version" "$version_ms" \
    "$(awk -v a="$version_ms" -v b="$sox_ms" 'BEGIN { printf "%.2f", a / b }')"
printf '%-40s %8s ms  (%s x sox)\n' "brumoctl --volume DIR list" "$list_ms" \
    "$(awk -v a="$list_ms" -v b="$sox_ms" 'BEGIN { printf "%.2f", a / b }')"
printf '%-40s %8s\n' "shared libraries of brumoctl (ldd)" "$(ldd "$BRUMOCTL" | wc -l)"
printf '%-40s %8s\n' "shared libraries of sox (ldd)" "$(ldd "$(command -v sox)" | wc -l)"
