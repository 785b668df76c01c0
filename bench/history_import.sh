#!/usr/bin/env bash
# What the history of replaced banks adds to an import: the same import (a 21-minute FLAC,
# converted to the pedal's format) into a bank that holds a 21-minute loop, with the history on
# and off, and into an empty bank with the history on and off. Each run starts from the same
# bank (the volume is put back between runs); reports the mean wall time of each and the ratios.
#
#   bench/history_import.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   RUNS=5 bench/history_import.sh
#
# Goal: over a 21-minute loop, history on within 1.3 x history off; into an empty bank, the same.
set -euo pipefail

BRUMOCTL=${1:-build/release/brumoctl}
RUNS=${RUNS:-3}

for tool in "$BRUMOCTL" sox; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brumo-history-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
mkdir -p "$XDG_CONFIG_HOME/VARNOK"

VOLUME="$WORK/volume"
mkdir -p "$VOLUME/BANK0" "$VOLUME/BANK1"
# The longest loop the pedal takes (just under 21 minutes), already in the pedal's format.
sox -n -r 44100 -c 1 -b 32 -e signed-integer "$WORK/old.wav" synth 1259 sine 220
"$BRUMOCTL" --volume "$VOLUME" import BANK0 "$WORK/old.wav" 2>/dev/null
cp -a "$VOLUME/BANK0" "$WORK/BANK0.kept"
# The new loop: as long, as a file that needs converting.
sox -n -r 48000 -c 2 -b 16 "$WORK/new.flac" synth 1259 sine 330

set_history() {
    printf '[General]\nhistory_enabled=%s\n' "$1" >"$XDG_CONFIG_HOME/VARNOK/Brumo.conf"
}

# Mean milliseconds of an import into BANK, the bank reset before each run (not timed).
mean_ms() {
    local bank=$1 total=0 start end
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$VOLUME/BANK0" "$VOLUME/BANK1" "$XDG_DATA_HOME"
        cp -a "$WORK/BANK0.kept" "$VOLUME/BANK0"
        mkdir -p "$VOLUME/BANK1"
        sync
        start=$(date +%s%N)
        "$BRUMOCTL" --volume "$VOLUME" import "$bank" "$WORK/new.flac" 2>/dev/null
        end=$(date +%s%N)
        total=$((total + (end - start) / 1000000))
    done
    echo $((total / RUNS))
}

set_history false
full_off=$(mean_ms BANK0)
empty_off=$(mean_ms BANK1)
set_history true
full_on=$(mean_ms BANK0)
empty_on=$(mean_ms BANK1)

echo "import over a 21-minute loop: history off ${full_off} ms, on ${full_on} ms, x$(echo "scale=2; $full_on / $full_off" | bc)"
echo "import into an empty bank:    history off ${empty_off} ms, on ${empty_on} ms, x$(echo "scale=2; $empty_on / $empty_off" | bc)"
