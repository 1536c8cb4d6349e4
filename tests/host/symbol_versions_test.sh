#!/usr/bin/env bash
# Fails when a binary needs a newer glibc, libstdc++ or C++ ABI than the oldest
# system it is meant to run on has (README, "What the plug-ins need from the
# system"): the dynamic loader refuses a binary that names a symbol version its
# system's library lacks.
# Usage: symbol_versions_test.sh GLIBC_MAX GLIBCXX_MAX CXXABI_MAX BINARY
set -euo pipefail
declare -A newest_allowed=([GLIBC]="$1" [GLIBCXX]="$2" [CXXABI]="$3")
binary="$4"

# The versions the binary needs, from its version references (objdump -p).
mapfile -t needed < <(objdump -p "$binary" | awk '/^Version References:/ { inside = 1; next }
                                                 inside && NF == 0 { exit }
                                                 inside && $1 ~ /^0x/ { print $4 }' | sort -uV)
[ ${#needed[@]} -gt 0 ] || { echo "$binary: objdump found no version references"; exit 1; }

too_new=()
for version in "${needed[@]}"; do
    family="${version%%_*}" number="${version#*_}"
    allowed="${newest_allowed[$family]:-}"
    [ -n "$allowed" ] || continue
    [ "$(printf '%s\n%s\n' "$allowed" "$number" | sort -V | tail -n 1)" = "$allowed" ] || too_new+=("$version")
done
for family in GLIBC GLIBCXX CXXABI; do
    newest="$(printf '%s\n' "${needed[@]}" | grep "^${family}_" | sort -V | tail -n 1 || true)"
    echo "$binary: newest $family version needed: ${newest:-none} (allowed: ${family}_${newest_allowed[$family]})"
done
if [ ${#too_new[@]} -gt 0 ]; then
    echo "too new: ${too_new[*]}"
    for version in "${too_new[@]}"; do
        objdump -T "$binary" | grep -wF "$version" | sed 's/^/  /'
    done
    exit 1
fi
