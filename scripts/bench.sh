#!/usr/bin/env bash
# Builds the benchmarks (Release, build/release), runs the processor and
# bare-stretcher benchmarks and prints one table. Each streaming figure is the
# best of three runs, since other work on a shared machine only ever makes a
# run slower. Extra arguments go to the benchmark binary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"

bash "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j 2 --target quillfen_benchmarks

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
"$build/benchmarks/quillfen_benchmarks" --benchmark_filter='^(processBlock|bareStretchers|effectOverBareStretchers|constructAndPrepare|recoveryBlock)/' \
    --benchmark_min_time=0.25 --benchmark_repetitions=3 \
    --benchmark_format=json --benchmark_out="$results" --benchmark_out_format=json "$@" > /dev/null

python3 - "$results" <<'PY'
import json, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
processor, bare, paired, load, recovery = {}, {}, {}, {}, {}

def keep_best(table, key, run):
    best = table.setdefault(key, dict(run))
    best["realtime"] = max(best["realtime"], run["realtime"])
    for counter in ("slowest", "p99.9", "frame p99.9"):
        if counter in run:
            best[counter] = min(best[counter], run[counter])

for run in runs:
    if run.get("run_type") != "iteration":
        continue
    name, *args = run["name"].split("/")
    args = tuple(int(a) for a in args if a.isdigit())
    if name == "processBlock":
        keep_best(processor, args, run)
    elif name == "bareStretchers":
        keep_best(bare, args, run)
    elif name == "effectOverBareStretchers":
        paired.setdefault(args, []).append(run["ratio"])
    elif name == "recoveryBlock":
        recovery[args] = max(recovery.get(args, 0.0), run["slowest"])
    elif name == "constructAndPrepare":
        load.setdefault(args[0], run["real_time"])  # milliseconds, the first preparation at that rate

octaves = ["None", "-1", "-1 & -2"]
print("Real-time factor (audio seconds per CPU second) and slowest block (% of the block's duration).")
print("'stretchers' = the voices' bare stretchers (one mono stretcher per channel and ratio, 0.5 and 0.25, the voices' options);")
print("'ratio' = whole processor's speed at '-1 & -2' over the bare stretchers', the two run block by block in turn")
print("(median of the repetitions); 'load' = construct + first prepare;")
print("'p99.9' = the block time 999 blocks in 1000 stay within; 'one frame' = one bare stretcher's call that")
print("ran a frame (p99.9): the least any schedule of the voices' frames can reach.")
header = ("rate", "block") + tuple(f"RT {o}" for o in octaves) + ("RT stretchers", "ratio") \
         + tuple(f"slowest {o}" for o in octaves) + ("p99.9 -1 & -2", "one frame", "load ms")
widths = [max(len(h), 7) for h in header]
row = lambda cells: print(" | ".join(f"{c:>{w}}" for c, w in zip(cells, widths)))
row(header)
for rate in (44100, 48000, 88200, 96000, 192000):
    for index, block in enumerate((64, 128, 256, 512, 2048)):
        cells = [str(rate), str(block)]
        runs_here = [processor.get((rate, block, o)) for o in range(3)]
        stretchers = bare.get((rate, block))
        cells += [f"{r['realtime']:.1f}" if r else "-" for r in runs_here]
        cells.append(f"{stretchers['realtime']:.1f}" if stretchers else "-")
        both = runs_here[2]
        ratios = sorted(paired.get((rate, block), []))
        cells.append(f"{ratios[len(ratios) // 2]:.3f}" if ratios else "-")
        cells += [f"{100 * r['slowest']:.0f} %" if r else "-" for r in runs_here]
        cells.append(f"{100 * both['p99.9']:.0f} %" if both else "-")
        cells.append(f"{100 * stretchers['frame p99.9']:.0f} %" if stretchers else "-")
        cells.append(f"{load[rate]:.1f}" if index == 0 and rate in load else "")
        row(cells)
for rate in sorted(set(load) - {44100, 48000, 88200, 96000, 192000}):
    row([str(rate)] + [""] * (len(header) - 2) + [f"{load[rate]:.1f}"])
for (rate, block), slowest in sorted(recovery.items()):
    print(f"Recovery block (a stage's state found non-finite) at {rate} Hz / {block}: {100 * slowest:.0f} % of the block")
PY
