#!/usr/bin/env bash
# Runs every harness, one after the other on one core, for SECONDS_EACH seconds (default 5),
# each on its seeds plus the corpus it grew before. Prints one line per harness:
#   NAME<TAB>EXECUTIONS<TAB>EXEC/S<TAB>CORPUS<TAB>FINDINGS
# and exits 1 when a harness found a crash, a sanitizer report or a broken invariant; the input
# that did it is kept under build/fuzz/artifacts/NAME/.
#   fuzz/run.sh [SECONDS_EACH] [HARNESS...]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-5}"
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(track_record wave_header audio_inspection bank_scan firmware_image hid_reply manifest)

build=build/fuzz
fuzz/make_corpus.sh "$build/seeds" 2>/dev/null
status=0
for name in "${harnesses[@]}"; do
    bin="$build/fuzz/fuzz_$name"
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    # One log per run: two runs at once (a long one and test.sh's) must not write into one file.
    log="$build/logs/$name-$(date +%Y%m%d-%H%M%S)-$$.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    # -jobs is not used: one process, so the machine's other work keeps its share.
    LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0" nice "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$build/seeds/$name" >"$log" 2>&1
    rc=$?
    execs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
    rate=$(grep -a -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
    units=$(ls "$corpus" | wc -l)
    findings=$(ls "$artifacts" | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${execs:-0}" "${rate:-0}" "$units" "$findings"
    if [ $rc -ne 0 ]; then
        status=1
        echo "fuzz_$name failed (exit $rc); see $log" >&2
        grep -a -m 5 -E 'ERROR|invariant broken|runtime error|SUMMARY' "$log" >&2 || true
    fi
done
exit $status
