#!/usr/bin/env bash
# Fails when a plug-in binary exports any symbol but its format's entry points.
# Usage: exported_symbols_test.sh BINARY ENTRY_POINT...
set -euo pipefail
binary="$1"; shift
allowed=" $* "

exported="$(nm -D --defined-only "$binary" | awk '{ print $NF }')"
[ -n "$exported" ] || { echo "$binary exports nothing"; exit 1; }

unexpected=0
missing=0
for symbol in $exported; do
    [[ "$allowed" == *" $symbol "* ]] || { echo "unexpected export: $symbol"; unexpected=$((unexpected + 1)); }
done
for symbol in "$@"; do
    grep -qx "$symbol" <<<"$exported" || { echo "missing entry point: $symbol"; missing=$((missing + 1)); }
done
echo "$binary: $(wc -l <<<"$exported") exported, $unexpected unexpected, $missing missing"
[ "$unexpected" -eq 0 ] && [ "$missing" -eq 0 ]
