#!/usr/bin/env bash
# Configures a build folder, applying the given options on every call (cmake keeps
# the cache, so re-running on an existing folder only updates what changed).
# Usage: configure.sh DIR [cmake args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Paths in the compiler cache are relative to the checkout, so any clone shares it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
dir="$1"; shift
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$dir" "${generator[@]}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
