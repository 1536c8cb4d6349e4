# shellcheck shell=bash
# What the package tests share, sourced with their arguments: DIST_DIR VERSION
# HOST_TESTS, a scratch folder ($work) removed at exit, and the checks below.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dist="$1" version="$2" host_tests="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# Runs a check: prints "ok" or "FAILED" with what it checks, and counts failures.
# Usage: check WHAT COMMAND [ARGUMENT...]
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# Sets $package to the one file in DIST_DIR whose name matches PATTERN, and
# checks it against dist's SHA256SUMS; exits when there is not exactly one.
# Usage: find_package PATTERN
find_package() {
    local found
    mapfile -t found < <(find "$dist" -maxdepth 1 -name "$1")
    [ ${#found[@]} -eq 1 ] || { echo "expected one $1 in $dist, found ${#found[@]}"; exit 1; }
    package="${found[0]}"
    check "dist/SHA256SUMS holds ${package##*/}'s sum" \
        bash -c "cd '$dist' && grep -F '  ${package##*/}' SHA256SUMS | sha256sum --quiet --strict -c -"
}

# The host tests on the given bundles, with the build machine's other libraries hidden.
# Usage: check_host_tests WHAT HOME VST3_BUNDLE LV2_BUNDLE
check_host_tests() {
    check "$1 load and run with the build machine's other libraries hidden" \
        env HOME="$2" QUILLFEN_VST3_BUNDLE="$3" QUILLFEN_LV2_BUNDLE="$4" \
        bash "$here/../host/run_with_libraries_hidden.sh" "$host_tests" --gtest_brief=1
}

# Ends the test: passes only when no check failed.
finish() {
    echo "$(basename "$0"): $failures failed"
    [ "$failures" -eq 0 ]
}
