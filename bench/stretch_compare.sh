#!/usr/bin/env bash
# The stretch of a shaped import against the rubberband tool: a 10-minute 44.1 kHz mono file
# stretched from 100 to 120 BPM, by `brumoctl import --tempo 100 --stretch-to 120` into a bank of
# a scratch volume and by `rubberband -3 -T 1.2` (the same R3 engine, also offline), each tool's
# best wall time of RUNS runs with its CPU time (user + system) and peak resident memory (from
# /usr/bin/time -v). Then brumoctl's peak memory for the same import at 1 and 10 minutes of
# input, which should not grow with the input.
#
#   bench/stretch_compare.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   RUNS=1 ENGINE=faster bench/stretch_compare.sh   (one run; R2 against `rubberband` without -3)
set -euo pipefail

BRUMOCTL=${1:-build/release/brumoctl}
RUNS=${RUNS:-3}
ENGINE=${ENGINE:-finer}

for tool in "$BRUMOCTL" rubberband sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (rubberband: apt-get install rubberband-cli)" >&2; exit 1; }
done
RB_ENGINE=()
[ "$ENGINE" = finer ] && RB_ENGINE=(-3)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brumo-stretch-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/vol/BANK0"

# A loop-like source: a 100 BPM kick of low sine bursts over a chord and a little noise.
make_input() { # minutes, path
    sox -n -r 44100 -c 1 -b 16 "$WORK/beat.wav" synth 0.6 sine 60 fade q 0.001 0.6 0.55 gain -6
    sox -n -r 44100 -c 1 -b 16 "$WORK/bed.wav" synth 0.6 sine 220 sine 277 sine 330 pinknoise remix - gain -18
    sox -m "$WORK/beat.wav" "$WORK/bed.wav" "$WORK/bar.wav"
    sox "$WORK/bar.wav" "$2" repeat $(($1 * 100 - 1))
}

# One measured run: prints "<wall s> <cpu s> <peak KiB>".
measure() {
    local log="$WORK/time.log" start end
    start=$(date +%s%N)
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$WORK/stderr.log" || {
        echo "failed: $*" >&2
        cat "$WORK/stderr.log" >&2
        exit 1
    }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) '
        /User time \(seconds\)/ { cpu += $NF }
        /System time \(seconds\)/ { cpu += $NF }
        /Maximum resident set size/ { kib = $NF }
        END { printf "%.3f %.3f %d\n", ns / 1e9, cpu, kib }' "$log"
}

# Best wall time (with its CPU) and highest peak over RUNS runs.
best() {
    local i line bw="" bc="" peak=0
    for ((i = 0; i < RUNS; i++)); do
        line=$(measure "$@")
        read -r w c k <<<"$line"
        if [ -z "$bw" ] || awk -v a="$w" -v b="$bw" 'BEGIN { exit !(a < b) }'; then bw=$w; bc=$c; fi
        [ "$k" -gt "$peak" ] && peak=$k
    done
    echo "$bw $bc $peak"
}

IMPORT=("$BRUMOCTL" --volume "$WORK/vol" import --tempo 100 --stretch-to 120 --engine "$ENGINE" BANK0)

make_input 10 "$WORK/in10.wav"
make_input 1 "$WORK/in1.wav"

echo "stretch of 10 minutes, 44.1 kHz mono, 100 -> 120 BPM, engine $ENGINE, best of $RUNS"
printf "%-12s %9s %9s %12s\n" tool "wall s" "cpu s" "peak MiB"
read -r w c k <<<"$(best "${IMPORT[@]}" "$WORK/in10.wav")"
printf "%-12s %9s %9s %12.1f\n" brumoctl "$w" "$c" "$(echo "$k / 1024" | bc -l)"
bw=$w
peak10=$k
read -r w c k <<<"$(best rubberband "${RB_ENGINE[@]}" -T 1.2 "$WORK/in10.wav" "$WORK/out.wav")"
printf "%-12s %9s %9s %12.1f\n" rubberband "$w" "$c" "$(echo "$k / 1024" | bc -l)"
awk -v a="$bw" -v b="$w" 'BEGIN { printf "brumoctl / rubberband wall: %.2f\n", a / b }'

echo
echo "brumoctl import's peak memory by input length"
read -r w c k <<<"$(measure "${IMPORT[@]}" "$WORK/in1.wav")"
printf "%2d min: %7.1f MiB\n" 1 "$(echo "$k / 1024" | bc -l)"
printf "%2d min: %7.1f MiB (the stretch above)\n" 10 "$(echo "$peak10 / 1024" | bc -l)"
