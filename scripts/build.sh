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

# The demo: a bass riff played by fluidsynth from a General MIDI sound font,
# through Quillfen at three settings, and a picture of what changed.
demo="$root/out/demo"
echo
"$build/tools/quillfen-demo" "$demo"

bin="$HOME/.local/bin"
echo
echo "Quillfen built and installed:"
echo "  VST3        $HOME/.vst3/Quillfen.vst3"
echo "  LV2         $HOME/.lv2/Quillfen.lv2"
echo "  Standalone  $bin/Quillfen"
echo "  Renderer    $bin/quillfen-render"
echo "  Demo        $demo/bassline-dry.wav (dry), through Quillfen:"
for version in drive octave two-octaves; do
    echo "              $demo/bassline-$version.wav"
done
[ -f "$demo/spectrum.png" ] && echo "  Picture     $demo/spectrum.png"
case ":$PATH:" in
    *":$bin:"*) ;;
    *)  echo
        echo "$bin is not on your PATH: run the renderer as $bin/quillfen-render, or add it with"
        echo "  echo 'export PATH=\"\$HOME/.local/bin:\$PATH\"' >> ~/.bashrc && . ~/.bashrc" ;;
esac
