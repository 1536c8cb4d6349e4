#!/usr/bin/env bash
# Set-up, build and every test: unit tests, the plug-ins in JUCE's hosts, the
# VST3 validator, and the concurrency tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
release="$root/build/release"
tsan="$root/build/tsan"

bash "$root/scripts/setup.sh"

bash "$root/scripts/configure.sh" "$release" -DCMAKE_BUILD_TYPE=Release \
    -DQUILLFEN_VST3_VALIDATOR="$root/external/vst3sdk/build/bin/Release/validator"
cmake --build "$release" -j 2

bash "$root/scripts/configure.sh" "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLFEN_SANITIZER=thread -DQUILLFEN_BUILD_BENCHMARKS=OFF
cmake --build "$tsan" -j 2 --target quillfen_tests

status=0
(cd "$release" && ctest --output-on-failure -j 2) || status=1
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ./tests/quillfen_tests --gtest_filter='Concurrency*:EditorLifecycle*') || status=1
exit $status
