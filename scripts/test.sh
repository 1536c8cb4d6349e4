#!/usr/bin/env bash
# Set-up, build and every test: source format, unit tests through ctest and whole
# in one process, the plug-ins in JUCE's hosts, Steinberg's VST3 validator,
# pluginval on the VST3 and the LV2 (when QUILLFEN_PLUGINVAL names it), exported
# symbols, the libraries and symbol versions the binaries need and a run with
# the build machine's other libraries hidden, the release packages (made from
# the release build, then installed and loaded), the unit tests and hostile
# VST3 states under AddressSanitizer/UndefinedBehaviorSanitizer, the unit tests
# under ThreadSanitizer, and fuzzing. Runs every stage and fails at the end if
# any failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Paths in the compiler cache are relative to the checkout, so any clone shares it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
release="$root/build/release"
tsan="$root/build/tsan"
asan="$root/build/asan"
pluginval="${QUILLFEN_PLUGINVAL:-}"
started=$SECONDS

status=0
stage() { echo; echo "=== $1 ($((SECONDS - started)) s)"; }
failed() { echo "test.sh: FAILED: $1"; status=1; }

bash "$root/scripts/setup.sh"

stage "source format"
bash "$root/scripts/check-format.sh" || failed "source format"

stage "release build"
if [ -n "$pluginval" ]; then
    pluginval="$(realpath "$pluginval")"
    [ -x "$pluginval" ] || { echo "test.sh: QUILLFEN_PLUGINVAL=$pluginval is not an executable"; exit 1; }
fi
bash "$root/scripts/configure.sh" "$release" -DCMAKE_BUILD_TYPE=Release \
    -DQUILLFEN_VST3_VALIDATOR="$root/external/vst3sdk/build/bin/Release/validator" \
    -DQUILLFEN_PLUGINVAL="$pluginval"
# The validators must be registered even when the folder was configured before without them.
expected=(Vst3Validator.FullRun ExportedSymbols.VST3 ExportedSymbols.LV2
          SelfContained.NeededLibraries.VST3 SelfContained.NeededLibraries.LV2 SelfContained.HostTestsWithLibrariesHidden
          SelfContained.SymbolVersions.VST3 SelfContained.SymbolVersions.LV2
          SelfContained.SymbolVersions.Standalone SelfContained.SymbolVersions.Renderer
          Package.Make Package.Tarball Package.Deb)
[ -n "$pluginval" ] && expected+=(Pluginval.VST3 Pluginval.LV2)
registered="$(cd "$release" && ctest -N)"
for test in "${expected[@]}"; do
    grep -q " $test\$" <<<"$registered" || { echo "test.sh: $test is not registered in $release"; exit 1; }
done
cmake --build "$release" -j 2

stage "ThreadSanitizer build"
bash "$root/scripts/configure.sh" "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLFEN_SANITIZER=thread -DQUILLFEN_BUILD_BENCHMARKS=OFF
cmake --build "$tsan" -j 2 --target quillfen_tests

stage "AddressSanitizer/UndefinedBehaviorSanitizer build"
CC=clang CXX=clang++ bash "$root/scripts/configure.sh" "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLFEN_SANITIZER=address,undefined -DQUILLFEN_BUILD_FUZZERS=ON -DQUILLFEN_BUILD_BENCHMARKS=OFF
# The VST3 plug-in too, for the host's state blobs through its wrapper.
cmake --build "$asan" -j 2 --target quillfen_tests quillfen_vst3_state_tests

stage "release: ctest"
[ -n "$pluginval" ] || echo "test.sh: skipped pluginval (set QUILLFEN_PLUGINVAL to its path to run it)"
(cd "$release" && ctest --output-on-failure -j 2) || failed "release ctest"

stage "release: the unit tests in one process"
"$release/tests/quillfen_tests" --gtest_brief=1 || failed "release unit tests in one process"

stage "ASan/UBSan: the unit tests in one process, then through ctest"
sanitizer_options=(ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
env "${sanitizer_options[@]}" "$asan/tests/quillfen_tests" --gtest_brief=1 || failed "ASan/UBSan unit tests in one process"
(cd "$asan" && env "${sanitizer_options[@]}" ctest --output-on-failure -j 2 -L unit) || failed "ASan/UBSan ctest"
env "${sanitizer_options[@]}" "$asan/tests/quillfen_vst3_state_tests" --gtest_brief=1 || failed "ASan/UBSan VST3 state tests"

if [ -f "$root/scripts/fuzz.sh" ]; then
    stage "fuzzing"
    bash "$root/scripts/fuzz.sh" "$asan" 60 || failed "fuzzing"
fi

stage "ThreadSanitizer: concurrency and editor tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$tsan/tests/quillfen_tests" --gtest_filter='Concurrency*:EditorLifecycle*' || failed "ThreadSanitizer tests"

stage "done"
[ $status -eq 0 ] && echo "test.sh: all stages passed" || echo "test.sh: some stages failed (see above)"
exit $status
