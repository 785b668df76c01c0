#!/usr/bin/env bash
# Start-up cost of brumoctl against sox, the yardstick of a small audio command-line tool:
# `brumoctl --version`, `brumoctl --volume DIR list` (eleven banks with short loops) and
# `brumoctl --demo list` and `sox --version`, each run RUNS times in a row; reports the mean wall
# time of each, brumoctl's times as a multiple of sox's, and how many shared objects each command
# maps (the dynamic loader's own count, LD_DEBUG=files: the modules a command loads included).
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

# Shared objects the dynamic loader maps for one run of the command, dlopen's included.
mapped() {
    local log=$WORK/ld
    rm -f "$log".*
    LD_DEBUG=files LD_DEBUG_OUTPUT=$log "$@" >/dev/null 2>&1 || true
    cat "$log".* | grep -c 'generating link map'
}

export XDG_CACHE_HOME=$WORK/cache
sox_ms=$(mean_ms sox --version)
version_ms=$(mean_ms "$BRUMOCTL" --version)
list_ms=$(mean_ms "$BRUMOCTL" --volume "$VOLUME" list)
demo_ms=$(mean_ms "$BRUMOCTL" --demo list)

row() { # row LABEL MS MAPPED
    printf '%-32s %8s ms  %6s x sox  %3s objects\n' "$1" "$2" \
        "$(awk -v a="$2" -v b="$sox_ms" 'BEGIN { printf "%.2f", a / b }')" "$3"
}
echo "mean of $RUNS runs; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
row "sox --version" "$sox_ms" "$(mapped sox --version)"
row "brumoctl --version" "$version_ms" "$(mapped "$BRUMOCTL" --version)"
row "brumoctl --volume DIR list" "$list_ms" "$(mapped "$BRUMOCTL" --volume "$VOLUME" list)"
row "brumoctl --demo list" "$demo_ms" "$(mapped "$BRUMOCTL" --demo list)"
# A command of a module, for comparison: it maps its module and that module's libraries.
printf '%-32s %27s  %3s objects\n' "brumoctl inspect FILE" "" "$(mapped "$BRUMOCTL" inspect "$WORK/loop.wav")"
