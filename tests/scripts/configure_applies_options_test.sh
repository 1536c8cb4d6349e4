#!/usr/bin/env bash
# scripts/configure.sh on a folder that is already configured still applies the
# options it is given: an option-gated test appears, then goes again. Runs a copy
# of the script on a tiny project, so the real build folders stay untouched.
# Usage: configure_applies_options_test.sh PATH_TO_CONFIGURE_SH
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts"
cp "$1" "$work/scripts/configure.sh"
cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(ConfigureProbe LANGUAGES NONE)
enable_testing()
set(PROBE_TOOL "" CACHE FILEPATH "")
if(PROBE_TOOL)
    add_test(NAME Probe.GatedTest COMMAND "${PROBE_TOOL}")
endif()
CMAKE

registered() { (cd "$work/build" && ctest -N) | grep -c "Probe.GatedTest" || true; }
configure() { bash "$work/scripts/configure.sh" "$work/build" "$@" >/dev/null 2>&1; }

configure
[ "$(registered)" -eq 0 ] || { echo "registered without the option"; exit 1; }
configure -DPROBE_TOOL=/bin/true
[ "$(registered)" -eq 1 ] || { echo "not registered after configuring again with the option"; exit 1; }
configure -DPROBE_TOOL=
[ "$(registered)" -eq 0 ] || { echo "still registered after clearing the option"; exit 1; }
echo "configure.sh applied the option on each call"
