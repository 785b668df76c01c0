#!/usr/bin/env bash
# Side-by-side timing of the import's conversion: `brumoctl convert` against sox and ffmpeg
# doing the same job (48 kHz 16-bit stereo in, 44.1 kHz 32-bit signed mono WAVE out), on a
# 10-minute and a 60-minute input. Reports each tool's best wall time of RUNS runs, its peak
# resident memory (from /usr/bin/time -v), and brumoctl's time as a fraction of the others'.
#
#   bench/convert_compare.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   MINUTES="10" RUNS=1 bench/convert_compare.sh    (shorter run)
#
# Goals: brumoctl at most 0.5 x sox's time, peak memory under 64 MiB at both lengths.
set -euo pipefail

BRUMOCTL=${1:-build/release/brumoctl}
MINUTES=${MINUTES:-"10 60"}
RUNS=${RUNS:-3}

for tool in "$BRUMOCTL" sox ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brumo-convert-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# One measured run: prints "<seconds> <peak KiB>".
measure() {
    local log="$WORK/time.log" start end
    start=$(date +%s%N)
    /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$WORK/stderr.log" || {
        echo "failed: $*" >&2
        cat "$WORK/stderr.log" >&2
        exit 1
    }
    end=$(date +%s%N)
    local kib
    kib=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$log")
    awk -v ns=$((end - start)) -v kib="$kib" 'BEGIN { printf "%.3f %d\n", ns / 1e9, kib }'
}

# Best time and highest peak over RUNS runs.
best() {
    local t m bt="" bm=0
    for _ in $(seq "$RUNS"); do
        read -r t m < <(measure "$@")
        if [ -z "$bt" ] || awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; fi
        [ "$m" -gt "$bm" ] && bm=$m
    done
    echo "$bt $bm"
}

printf "%-8s %-8s %10s %12s\n" input tool seconds "peak MiB"
for m in $MINUTES; do
    in="$WORK/in-${m}min.wav"
    # Two different signals in the two channels, so the mix-down has real work to do.
    sox -q -n -r 48000 -b 16 -c 2 "$in" synth $((m * 60)) sine 997 pinknoise vol 0.5
    cat "$in" >/dev/null # into the page cache for every tool alike

    read -r tb mb < <(best "$BRUMOCTL" convert "$in" "$WORK/brumo.wav")
    read -r ts ms < <(best sox "$in" -r 44100 -c 1 -b 32 -e signed-integer "$WORK/sox.wav")
    read -r tf mf < <(best ffmpeg -nostdin -loglevel error -y -i "$in" -ar 44100 -ac 1 -c:a pcm_s32le "$WORK/ffmpeg.wav")

    for row in "brumoctl $tb $mb" "sox $ts $ms" "ffmpeg $tf $mf"; do
        set -- $row
        awk -v i="${m}min" -v n="$1" -v t="$2" -v k="$3" 'BEGIN { printf "%-8s %-8s %10.3f %12.1f\n", i, n, t, k / 1024 }'
    done
    awk -v b="$tb" -v s="$ts" -v f="$tf" -v k="$mb" -v i="${m}min" 'BEGIN {
        printf "%-8s brumoctl/sox = %.2f   brumoctl/ffmpeg = %.2f   brumoctl peak %.1f MiB (%s)\n",
            i, b / s, b / f, k / 1024, (b / s <= 0.5 && k < 65536) ? "goals met" : "GOALS MISSED"
    }'
    rm -f "$in" "$WORK"/*.wav
done
