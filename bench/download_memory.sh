#!/usr/bin/env bash
# Peak memory of a logo download: `brumoctl --demo update-check` against python3's http.server
# on loopback, once fetching a logo of SIZE_MB megabytes and once finding the logo current.
# The difference shows whether the body is held in memory (it should be streamed to disk).
#
#   bench/download_memory.sh [path/to/brumoctl]     (default: build/release/brumoctl)
#   SIZE_MB=100 bench/download_memory.sh
#
# Goal: the download's peak resident memory within 8 MiB of the no-download run.
set -euo pipefail

BRUMOCTL=${1:-build/release/brumoctl}
SIZE_MB=${SIZE_MB:-30}
PORT=${PORT:-8799}
for tool in "$BRUMOCTL" python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brumo-download-bench.XXXXXX")
SERVER=""
trap '[ -n "$SERVER" ] && kill "$SERVER"; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/srv/Looper/Varnok" "$WORK/home"
# Below the 32 MiB a download may have; larger sizes measure the refusal instead.
head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom >"$WORK/srv/logo.png"
cat >"$WORK/srv/Looper/Varnok/main_server.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Brumo+</key><dict>
<key>SoftwareVersion</key><string>1.0.0</string>
<key>Logo</key><dict><key>ImageVersion</key><string>A</string>
<key>ImagePath</key><string>http://127.0.0.1:$PORT/logo.png</string></dict>
</dict></dict></plist>
PLIST
(cd "$WORK/srv" && exec python3 -m http.server "$PORT" --bind 127.0.0.1 >/dev/null 2>&1) &
SERVER=$!
sleep 1

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
    XDG_CACHE_HOME="$WORK/home/.cache"
run() {
    /usr/bin/time -v -o "$WORK/time.log" "$BRUMOCTL" --demo update-check --server "http://127.0.0.1:$PORT" \
        >"$WORK/out.log"
    printf '%-16s %8s KiB peak\n' "$(cat "$WORK/out.log")" \
        "$(awk -F': ' '/Maximum resident/ {print $2}' "$WORK/time.log")"
}
echo "logo of ${SIZE_MB} MB:"
run # downloads
run # current
