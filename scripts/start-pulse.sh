#!/usr/bin/env bash
# Starts a PulseAudio server with one silent sink, for the tests and benchmarks that play loops
# through a real audio server. Safe to run again: a server that already answers is left alone.
# Works as root (CI) and as a normal user; clients find the server at its default place, so
# nothing needs exporting.
set -euo pipefail

SINK=brumo_null
KEEPER=brumo-keeper

log() { echo "start-pulse: $*" >&2; }

server_up() { pactl info >/dev/null 2>&1; }

# Output is taken whole before grep: under pipefail, grep -q leaving early would fail the pipe.
keeper_running() {
    local inputs
    inputs=$(pactl list sink-inputs 2>/dev/null) || return 1
    grep -q "application.name = \"$KEEPER\"" <<<"$inputs"
}

wait_for_server() {
    local i
    for i in $(seq 1 50); do
        server_up && return 0
        sleep 0.1
    done
    return 1
}

# A null sink that nobody plays to renders ahead in 2-second blocks, so a stream that joins it
# waits up to 2 s before it is heard; a real sound card does not. A silent stream asking for a
# quarter-second latency keeps the sink working in blocks that short. Only on our own sink, never
# on a user's real device.
start_keeper() {
    local info
    info=$(pactl info 2>/dev/null) || return 0
    grep -q "^Default Sink: $SINK\$" <<<"$info" || return 0
    keeper_running && return 0
    command -v pacat >/dev/null || { log "pacat missing (pulseaudio-utils); streams may start late"; return 0; }
    setsid pacat --playback --raw --latency-msec=250 --client-name="$KEEPER" --stream-name="$KEEPER" \
        --device="$SINK" /dev/zero </dev/null >/dev/null 2>&1 &
    local i
    for i in $(seq 1 30); do
        keeper_running && return 0
        sleep 0.1
    done
    log "the keeper stream did not appear; streams may start late"
}

command -v pulseaudio >/dev/null || { log "pulseaudio is not installed"; exit 1; }
command -v pactl >/dev/null || { log "pactl is not installed (pulseaudio-utils)"; exit 1; }

if server_up; then
    start_keeper
    exit 0
fi

# -n: no default.pa, so nothing looks for sound cards, D-Bus or X11; only the null sink and
# the local socket. As root PulseAudio warns that it is meant for users, and carries on.
ARGS=(--daemonize=yes --exit-idle-time=-1 --disallow-exit -n
    "--load=module-null-sink sink_name=$SINK rate=44100"
    --load=module-native-protocol-unix
    --log-target=stderr --log-level=error)

pulseaudio --system=false "${ARGS[@]}" || true
if ! wait_for_server && [ "$(id -u)" -eq 0 ]; then
    # A PulseAudio built to refuse root in user mode still runs as the system server.
    log "user-mode server did not start as root; trying system mode"
    pulseaudio --system "${ARGS[@]}" || true
    wait_for_server || true
fi
if ! server_up; then
    log "no PulseAudio server could be started"
    exit 1
fi
pactl set-default-sink "$SINK" >/dev/null 2>&1 || true
start_keeper
log "PulseAudio is up with the silent sink $SINK"
