#!/usr/bin/env bash
# The long fuzzing run: every harness in turn for HOURS_EACH hours (default 1), one process at
# a time so a shared machine keeps its other cores. Results as fuzz/run.sh prints them.
#   fuzz/run_long.sh [HOURS_EACH] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."
hours="${1:-1}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz/make_corpus.sh build/fuzz/seeds
exec fuzz/run.sh "$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }')" "$@"
