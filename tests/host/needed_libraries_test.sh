#!/usr/bin/env bash
# Fails when a plug-in binary needs a shared library outside the set every
# Linux desktop has (README, "What the plug-ins need from the system").
# Usage: needed_libraries_test.sh BINARY
set -euo pipefail
binary="$1"
allowed=" linux-vdso.so.1 ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1
          libstdc++.so.6 libgcc_s.so.1 libfreetype.so.6 libfontconfig.so.1 libpng16.so.16 libz.so.1 "

dynamic="$(readelf -d "$binary")"
mapfile -t needed < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
[ ${#needed[@]} -gt 0 ] || { echo "$binary: readelf found no needed libraries"; exit 1; }

outside=()
for library in "${needed[@]}"; do
    [[ "$allowed" =~ [[:space:]]"$library"[[:space:]] ]] || outside+=("$library")
done
echo "$binary needs: ${needed[*]}"
if [ ${#outside[@]} -gt 0 ]; then
    echo "not in the allow-list: ${outside[*]}"
    exit 1
fi
