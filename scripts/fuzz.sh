#!/usr/bin/env bash
# Runs each fuzzer for a bounded time on a copy of its seed corpus, and fails
# on a crash, a leak or an input that takes longer than 10 s:
#   state         state blobs, as a host hands them to setStateInformation
#   render_input  the renderer's input files, read through the audio library
# Usage: fuzz.sh BUILD_DIR SECONDS_PER_FUZZER (BUILD_DIR configured with Clang,
# -DQUILLFEN_SANITIZER=address,undefined and -DQUILLFEN_BUILD_FUZZERS=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
fuzzers=(state render_input)
corpora=(state render)

cmake --build "$build" -j 2 --target quillfen_state_fuzzer quillfen_render_input_fuzzer

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Reproducers of failures are kept in the build folder.
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

for i in "${!fuzzers[@]}"; do
    name="quillfen_${fuzzers[$i]}_fuzzer"
    echo "fuzz.sh: $name for $seconds s"
    cp -R "$root/tests/fuzz/corpus/${corpora[$i]}" "$work/${corpora[$i]}"
    suppressions="$root/tests/fuzz/${fuzzers[$i]}_leaks.supp"
    lsan="${LSAN_OPTIONS:-}"
    [ -f "$suppressions" ] && lsan="suppressions=$suppressions:print_suppressions=0${lsan:+:$lsan}"
    (cd "$work" &&
        LSAN_OPTIONS="$lsan" \
        ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
            "$build/tests/fuzz/$name" "$work/${corpora[$i]}" \
                -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
                -artifact_prefix="$artifacts/$name-" -print_final_stats=1)
done
