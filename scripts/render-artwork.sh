#!/usr/bin/env bash
# Renders resources/background.svg to the 1400 x 1000, 8-bit RGBA, fully opaque
# resources/background.png that the plug-in embeds. Needs librsvg2-bin,
# imagemagick and fonts-dejavu-core (scripts/setup.sh installs them).
set -euo pipefail
resources="$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rsvg-convert --width 1400 --height 1000 "$resources/background.svg" -o "$work/rendered.png"
convert "$work/rendered.png" -background black -alpha remove -alpha set -define png:color-type=6 \
    PNG32:"$resources/background.png"
echo "wrote $resources/background.png"
