#!/usr/bin/env bash
# Writes the seed corpora of every harness into DIR (default build/fuzz/seeds), from the corpus
# maker of the fuzz build. Nothing binary is kept in the repository: the seeds are made here.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/fuzz/seeds}"
maker=build/fuzz/fuzz/fuzz_make_corpus
if [ ! -x "$maker" ]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz
fi
rm -rf "$out"
mkdir -p "$out"
ASAN_OPTIONS=detect_leaks=0 "$maker" "$out"
for d in "$out"/*; do
    echo "$(basename "$d"): $(ls "$d" | wc -l) seeds" >&2
done
