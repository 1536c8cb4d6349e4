#!/usr/bin/env bash
# Runs one benchmark of two builds in turn, several rounds, and prints each
# build's best real-time factor and their ratio. Taking turns lets the shared
# machine's drifting speed slow both alike; the best of the rounds is the run
# least disturbed.
# Usage: bench-against.sh BASELINE_BENCHMARKS CANDIDATE_BENCHMARKS [FILTER] [ROUNDS]
# e.g. bench-against.sh build/baseline/benchmarks/quillfen_benchmarks \
#          build/release/benchmarks/quillfen_benchmarks '^processBlock/48000/512/2$' 8
set -euo pipefail
baseline="$1" candidate="$2"
filter="${3:-^processBlock/48000/512/2\$}" rounds="${4:-8}"

realtime() {
    "$1" --benchmark_filter="$filter" --benchmark_min_time=1 --benchmark_format=json 2>/dev/null \
        | python3 -c 'import json, sys; print(max(b["realtime"] for b in json.load(sys.stdin)["benchmarks"]))'
}

best_baseline=0 best_candidate=0
for round in $(seq "$rounds"); do
    b="$(realtime "$baseline")" c="$(realtime "$candidate")"
    echo "round $round: baseline $b, candidate $c"
    best_baseline="$(python3 -c "print(max($best_baseline, $b))")"
    best_candidate="$(python3 -c "print(max($best_candidate, $c))")"
done
python3 -c "print(f'best: baseline {$best_baseline:.2f}, candidate {$best_candidate:.2f}, ratio {$best_candidate / $best_baseline:.3f}')"
