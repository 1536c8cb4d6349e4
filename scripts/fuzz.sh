#!/usr/bin/env bash
# Runs the state fuzzer for a bounded time on a copy of the seed corpus, and
# fails on a crash, a leak or an input that takes longer than 10 s.
# Usage: fuzz.sh BUILD_DIR SECONDS (BUILD_DIR configured with Clang,
# -DQUILLFEN_SANITIZER=address,undefined and -DQUILLFEN_BUILD_FUZZERS=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
seconds="${2:-60}"

cmake --build "$build" -j 2 --target quillfen_state_fuzzer

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -R "$root/tests/fuzz/corpus/state" "$work/corpus"

# Reproducers of failures are kept in the build folder.
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

cd "$work"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$build/tests/fuzz/quillfen_state_fuzzer" "$work/corpus" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/" -print_final_stats=1
