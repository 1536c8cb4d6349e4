#!/usr/bin/env bash
# Builds the benchmarks (Release, build/release), runs the processor and
# bare-stretcher benchmarks and prints one table. Extra arguments go to the
# benchmark binary (e.g. --benchmark_min_time=0.2s for a quicker, rougher run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"

bash "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j 2 --target quillfen_benchmarks

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$build/benchmarks/quillfen_benchmarks" --benchmark_filter='^(processBlock|bareStretchers|constructAndPrepare)/' \
    --benchmark_format=json --benchmark_out="$results" --benchmark_out_format=json "$@" > /dev/null

python3 - "$results" <<'PY'
import json, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
processor, bare, load = {}, {}, {}
for run in runs:
    name, *args = run["name"].split("/")
    args = [int(a) for a in args if a.isdigit()]
    if name == "processBlock":
        processor[tuple(args)] = run
    elif name == "bareStretchers":
        bare[tuple(args)] = run
    elif name == "constructAndPrepare":
        load[args[0]] = run["real_time"]  # milliseconds

octaves = ["None", "-1", "-1 & -2"]
print("Real-time factor (audio seconds per CPU second) and slowest block (% of the block's duration).")
print("'stretchers' = two bare stereo stretchers (ratios 0.5 and 0.25, the voices' options);")
print("'ratio' = whole processor at '-1 & -2' over the bare stretchers; 'load' = construct + first prepare.")
header = ("rate", "block") + tuple(f"RT {o}" for o in octaves) + ("RT stretchers", "ratio") \
         + tuple(f"slowest {o}" for o in octaves) + ("slowest stretchers", "load ms")
print(" | ".join(f"{h:>10}" for h in header))
for rate in (44100, 48000, 96000):
    for index, block in enumerate((64, 512, 2048)):
        cells = [str(rate), str(block)]
        runs_here = [processor.get((rate, block, o)) for o in range(3)]
        stretchers = bare.get((rate, block))
        cells += [f"{r['realtime']:.1f}" if r else "-" for r in runs_here]
        cells.append(f"{stretchers['realtime']:.1f}" if stretchers else "-")
        both = runs_here[2]
        cells.append(f"{both['realtime'] / stretchers['realtime']:.3f}" if both and stretchers else "-")
        cells += [f"{100 * r['slowest']:.0f} %" if r else "-" for r in runs_here]
        cells.append(f"{100 * stretchers['slowest']:.0f} %" if stretchers else "-")
        cells.append(f"{load[rate]:.1f}" if index == 0 and rate in load else "")
        print(" | ".join(f"{c:>10}" for c in cells))
for rate in sorted(set(load) - {44100, 48000, 96000}):
    print(" | ".join(f"{c:>10}" for c in [str(rate), "", *[""] * 10, f"{load[rate]:.1f}"]))
PY
