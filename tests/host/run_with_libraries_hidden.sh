#!/usr/bin/env bash
# Runs a command with the libraries that a build machine has but a user's
# machine need not (the pitch library with its FFT and resampler, libsndfile,
# FLAC, JPEG) hidden: /dev/null is bound over every file of theirs in the
# system's library folders, so a binary that still needs one fails to load
# instead of finding it by chance.
# Usage: run_with_libraries_hidden.sh COMMAND [ARGUMENT...]
set -euo pipefail
command -v bwrap > /dev/null \
    || { echo "run_with_libraries_hidden: bwrap not found (Debian's bubblewrap; scripts/setup.sh installs it)" >&2; exit 1; }

# The folders the dynamic loader searches: its cache's, and the standard ones.
ldconfig="$(command -v ldconfig || echo /sbin/ldconfig)"
mapfile -t folders < <({ "$ldconfig" -p | awk -F' => ' 'NF == 2 { sub(/\/[^\/]*$/, "", $2); print $2 }'
                         printf '%s\n' /lib /usr/lib /usr/local/lib; } | sort -u)

# A symlink bound over binds its target, so each real file is hidden once.
mapfile -t hidden < <(for folder in "${folders[@]}"; do
                          [ -d "$folder" ] || continue
                          find "$folder" -maxdepth 1 \( -name 'librubberband*' -o -name 'libfftw3*' \
                              -o -name 'libspeexdsp*' -o -name 'libsndfile*' -o -name 'libFLAC*' \
                              -o -name 'libjpeg*' \) -exec realpath {} +
                      done | sort -u)

binds=()
for library in "${hidden[@]}"; do
    if [ -f "$library" ]; then
        binds+=(--ro-bind /dev/null "$library")
    fi
done
echo "run_with_libraries_hidden: $((${#binds[@]} / 3)) files hidden:" "${hidden[@]##*/}"
exec bwrap --dev-bind / / "${binds[@]}" -- "$@"
