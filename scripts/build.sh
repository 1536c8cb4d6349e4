#!/usr/bin/env bash
# The main job: set-up, Release build of every plug-in format, install where
# hosts look for them, a demo render, and a summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Paths in the compiler cache are relative to the checkout, so any clone shares it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
build="$root/build/release"

bash "$root/scripts/setup.sh"
bash "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j 2

artefacts="$build/Quillfen_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2" "$HOME/.local/bin"
rm -rf "$HOME/.vst3/Quillfen.vst3" "$HOME/.lv2/Quillfen.lv2"
cp -R "$artefacts/VST3/Quillfen.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Quillfen.lv2" "$HOME/.lv2/"
cp "$artefacts/Standalone/Quillfen" "$HOME/.local/bin/Quillfen"
cp "$build/tools/quillfen-render" "$HOME/.local/bin/quillfen-render"

# The demo: a synthesised bass line, dry and through Quillfen, side by side.
demo="$root/out/demo"
mkdir -p "$demo"
"$build/tools/quillfen-demo-bassline" "$demo/bassline-dry.wav"
echo
echo "Demo render (drive 40 %, octaves -1, mix 70 %):"
"$build/tools/quillfen-render" "$demo/bassline-dry.wav" "$demo/bassline-quillfen.wav" \
    --drive 40 --octaves -1 --mix 70 --overwrite

echo
echo "Quillfen built and installed:"
echo "  VST3        $HOME/.vst3/Quillfen.vst3"
echo "  LV2         $HOME/.lv2/Quillfen.lv2"
echo "  Standalone  $HOME/.local/bin/Quillfen"
echo "  Renderer    $HOME/.local/bin/quillfen-render"
echo "  Demo        $demo/bassline-dry.wav and $demo/bassline-quillfen.wav"
