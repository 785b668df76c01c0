#!/usr/bin/env bash
# The peers' table in one run: CPU (user + system) and wall time of brumoctl's commands beside
# the tools that do the same job, each pair run alternately RUNS times, the best of each kept
# (the machine may be shared; CPU time is the steadier figure). Rows:
#   import of a 10-minute MP3        vs ffmpeg -i in.mp3 -ar 44100 -ac 1 -c:a pcm_s32le out.wav
#   import of a 10-minute 48 kHz WAV vs sox and ffmpeg to the pedal's format
#   levels of a 21-minute loop       vs ffmpeg -af ebur128 (the levels' cache is empty each run)
#   brumoctl --version, --demo list  vs sox --version (STARTS runs each, per run)
# Backup and restore have their own bench: build/release/bench/bench_library.
#
#   bench/peer_table.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   RUNS=3 STARTS=100 bench/peer_table.sh
#
# Needs sox and ffmpeg (with libmp3lame for the MP3 input).
set -euo pipefail

BRUMOCTL=$(realpath "${1:-build/release/brumoctl}")
RUNS=${RUNS:-3}
STARTS=${STARTS:-100}

for tool in "$BRUMOCTL" sox ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/brumo-peer-table.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
# The history of replaced loops goes to the scratch folder, never the user's own.
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"

ffmpeg -v error -f lavfi -i "anoisesrc=d=600:c=pink:r=44100:a=0.3" -ac 2 -c:a libmp3lame -b:a 192k in10.mp3
sox -n -r 48000 -c 2 -b 16 in48.wav synth 600 pinknoise vol 0.3
sox -n -r 44100 -c 1 -b 32 -e signed-integer loop21.wav synth 1260 pinknoise vol 0.3
for bank in 0 1 2 3 4 5 6 7 8 9 10; do
    mkdir -p "volume/BANK$bank"
done
"$BRUMOCTL" --volume volume import BANK10 loop21.wav

# One run of a command: "<cpu seconds> <wall seconds>".
run() {
    /usr/bin/time -f '%U %S %e' -o time.log "$@" >/dev/null 2>err.log || {
        echo "failed: $*" >&2
        cat err.log >&2
        exit 1
    }
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' time.log
}

# STARTS runs of a command in a row, as one measured command.
starts() {
    run bash -c 'for ((i = 0; i < $0; i++)); do "$@" >/dev/null 2>&1; done' "$STARTS" "$@"
}

declare -A cpu wall
# Keeps the best CPU and wall of the row's runs (a run's figures on stdin).
keep() {
    local key=$1 c w
    read -r c w
    if [[ -z "${cpu[$key]:-}" ]] || awk -v a="$c" -v b="${cpu[$key]}" 'BEGIN { exit !(a < b) }'; then
        cpu[$key]=$c
    fi
    if [[ -z "${wall[$key]:-}" ]] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then
        wall[$key]=$w
    fi
}

# Each import goes into an empty bank, as the peers write a new file: no old loop to keep.
empty() { rm -rf "volume/$1" && mkdir "volume/$1"; }
for ((r = 0; r < RUNS; r++)); do
    empty BANK0
    keep mp3.brumo < <(run "$BRUMOCTL" --volume volume import BANK0 in10.mp3)
    keep mp3.ffmpeg < <(run ffmpeg -v error -y -i in10.mp3 -ar 44100 -ac 1 -c:a pcm_s32le out.wav)
    empty BANK1
    keep wav.brumo < <(run "$BRUMOCTL" --volume volume import BANK1 in48.wav)
    keep wav.sox < <(run sox in48.wav -r 44100 -c 1 -b 32 -e signed-integer out.wav)
    keep wav.ffmpeg < <(run ffmpeg -v error -y -i in48.wav -ar 44100 -ac 1 -c:a pcm_s32le out.wav)
    keep levels.brumo < <(run env XDG_CACHE_HOME="$(mktemp -d "$WORK/cache.XXXXXX")" "$BRUMOCTL" \
        --volume volume levels BANK10)
    keep levels.ffmpeg < <(run ffmpeg -v error -nostats -i loop21.wav -af ebur128 -f null -)
    keep version.brumo < <(starts "$BRUMOCTL" --version)
    keep list.brumo < <(starts "$BRUMOCTL" --demo list)
    keep version.sox < <(starts sox --version)
done

per_start() { awk -v s="$1" -v n="$STARTS" 'BEGIN { printf "%.2f ms", s / n * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
row() {
    local what=$1 ours=$2 peer=$3 unit=${4:-s}
    if [[ $unit == ms ]]; then
        printf '| %-46s | %10s | %10s | %6s | %6s |\n' "$what" "$(per_start "${cpu[$ours]}")" \
            "$(per_start "${wall[$ours]}")" "$(ratio "${cpu[$ours]}" "${cpu[$peer]}")" \
            "$(ratio "${wall[$ours]}" "${wall[$peer]}")"
    else
        printf '| %-46s | %8s s | %8s s | %6s | %6s |\n' "$what" "${cpu[$ours]}" "${wall[$ours]}" \
            "$(ratio "${cpu[$ours]}" "${cpu[$peer]}")" "$(ratio "${wall[$ours]}" "${wall[$peer]}")"
    fi
}

echo "best of $RUNS alternating runs; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '| %-46s | %10s | %10s | %6s | %6s |\n' "command" "CPU" "wall" "CPU x" "wall x"
row "brumoctl import, 10-min MP3" mp3.brumo mp3.ffmpeg
row "  ffmpeg to pcm_s32le 44.1 kHz mono" mp3.ffmpeg mp3.ffmpeg
row "brumoctl import, 10-min 48 kHz WAV (x sox)" wav.brumo wav.sox
row "brumoctl import, 10-min 48 kHz WAV (x ffmpeg)" wav.brumo wav.ffmpeg
row "  sox to 44.1 kHz mono s32" wav.sox wav.sox
row "  ffmpeg to pcm_s32le 44.1 kHz mono" wav.ffmpeg wav.ffmpeg
row "brumoctl levels, 21-min loop, no cache" levels.brumo levels.ffmpeg
row "  ffmpeg -af ebur128" levels.ffmpeg levels.ffmpeg
row "brumoctl --version" version.brumo version.sox ms
row "brumoctl --demo list" list.brumo version.sox ms
row "  sox --version" version.sox version.sox ms
