#!/usr/bin/env bash
# The release tarball as a user gets it: unpacked and checked, installed with
# its install.sh into a home that already holds files of its own, loaded by
# the host tests with the build machine's other libraries hidden, and
# uninstalled, which leaves that home exactly as it was. Then the installer's
# refusals: a damaged unpack, a foreign file in the way, a file the user
# changed after installing, a list naming files elsewhere, and a --prefix
# installation with spaces in its name.
# Usage: tarball_test.sh DIST_DIR VERSION HOST_TESTS
set -euo pipefail
# shellcheck source=tests/package/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh" "$@"
# Everything under a folder but the folders' times: types, modes, link targets, contents.
snapshot() {
    (cd "$1" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
# A home with a shell profile, another plug-in and another program, but no ~/.lv2.
seeded_home() {
    mkdir -p "$1/.vst3/Other.vst3/Contents" "$1/.local/bin"
    echo 'export EDITOR=vi' > "$1/.profile"
    echo 'not ours' > "$1/.vst3/Other.vst3/Contents/plugin.so"
    printf '#!/bin/sh\necho tool\n' > "$1/.local/bin/tool"
    chmod 755 "$1/.local/bin/tool"
}
installer() { local home="$1"; shift; HOME="$home" bash "$@" > "$work/installer.log" 2>&1; }

find_package "quillfen-$version-linux-*.tar.gz"
tarball="$package"
top="$(basename "$tarball" .tar.gz)"

mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
unpacked="$work/unpacked/$top"
check "the tarball holds one folder, $top" test "$(ls "$work/unpacked")" = "$top"
for file in INSTALL LICENSE CHANGELOG.md SHA256SUMS install.sh bin/Quillfen bin/quillfen-render \
            vst3/Quillfen.vst3/Contents/x86_64-linux/Quillfen.so lv2/Quillfen.lv2/manifest.ttl; do
    check "the tarball holds $file" test -f "$unpacked/$file"
done
check "its SHA256SUMS list every file and match" \
    bash -c "cd '$unpacked' && sha256sum --quiet --strict -c SHA256SUMS && test \$(find . -type f ! -name SHA256SUMS | wc -l) -eq \$(wc -l < SHA256SUMS)"
for binary in bin/Quillfen bin/quillfen-render vst3/Quillfen.vst3/Contents/x86_64-linux/Quillfen.so; do
    check "$binary is stripped" bash -c "! readelf -S '$unpacked/$binary' | grep -q '\.symtab'"
done
# LV2 carries the minor and micro version (the major one is in the plug-in's URI).
IFS=. read -r _ minor micro <<<"$version"
check "the LV2 bundle reports version $version" \
    grep -qzE "lv2:minorVersion $minor ;[[:space:]]+lv2:microVersion $micro ;" "$unpacked/lv2/Quillfen.lv2/dsp.ttl"
check "quillfen-render --version prints $version" test "$("$unpacked/bin/quillfen-render" --version)" = "quillfen-render $version"

# Installed into a home of its own, loaded, reinstalled, uninstalled.
home="$work/home"
seeded_home "$home"
snapshot "$home" > "$work/home-before"
check "install.sh installs" installer "$home" "$unpacked/install.sh"
cat "$work/installer.log"
check "the installed VST3 is the tarball's" diff -r "$unpacked/vst3/Quillfen.vst3" "$home/.vst3/Quillfen.vst3"
check "the installed LV2 is the tarball's" diff -r "$unpacked/lv2/Quillfen.lv2" "$home/.lv2/Quillfen.lv2"
check "the programs are installed and executable" test -x "$home/.local/bin/Quillfen" -a -x "$home/.local/bin/quillfen-render"
check "the other plug-in and program are untouched" \
    bash -c "test \"\$(cat '$home/.vst3/Other.vst3/Contents/plugin.so')\" = 'not ours' && test -x '$home/.local/bin/tool'"
check_host_tests "the installed plug-ins" "$home" "$home/.vst3/Quillfen.vst3" "$home/.lv2/Quillfen.lv2"
check "install.sh again replaces its own installation" installer "$home" "$unpacked/install.sh"
check "the copy of install.sh kept with the list uninstalls" installer "$home" "$home/.local/share/quillfen/install.sh" --uninstall
check "after --uninstall the home is as it was" diff -u "$work/home-before" <(snapshot "$home")

# A damaged unpack installs nothing.
cp -R "$unpacked" "$work/damaged"
echo "extra" >> "$work/damaged/bin/quillfen-render"
home="$work/home-damaged"
seeded_home "$home"
snapshot "$home" > "$work/before"
check "install.sh refuses a damaged unpack" bash -c "! HOME='$home' bash '$work/damaged/install.sh' > '$work/installer.log' 2>&1"
check "and says so" grep -q "damaged or missing" "$work/installer.log"
check "and installs nothing" diff -u "$work/before" <(snapshot "$home")

# A Quillfen the installer did not put there stops it before it changes anything.
home="$work/home-foreign"
seeded_home "$home"
mkdir -p "$home/.lv2/Quillfen.lv2"
echo "my own build" > "$home/.lv2/Quillfen.lv2/manifest.ttl"
snapshot "$home" > "$work/before"
check "install.sh refuses to replace a foreign bundle" bash -c "! HOME='$home' bash '$unpacked/install.sh' > '$work/installer.log' 2>&1"
check "and names it" grep -qF "$home/.lv2/Quillfen.lv2/manifest.ttl" "$work/installer.log"
check "and changes nothing" diff -u "$work/before" <(snapshot "$home")

# A file the user changed after installing stays, with the folder it is in.
home="$work/home-changed"
mkdir -p "$home"
installer "$home" "$unpacked/install.sh"
echo "my own renderer" > "$home/.local/bin/quillfen-render"
check "--uninstall succeeds with a changed file" installer "$home" "$home/.local/share/quillfen/install.sh" --uninstall
check "and says it kept it" grep -qF "kept $home/.local/bin/quillfen-render" "$work/installer.log"
check "and leaves only that file" test "$(cd "$home" && find . -type f)" = "./.local/bin/quillfen-render"

# The list is not trusted beyond the installer's own folders: entries naming a
# file elsewhere (by its full path, through "..", through a folder that is a
# symbolic link) or a folder elsewhere are ignored, and said so, even when
# the hash matches.
home="$work/home-list"
mkdir -p "$home" "$work/elsewhere/folder"
echo "a file of the system" > "$work/elsewhere/secret"
installer "$home" "$unpacked/install.sh"
ln -s "$work/elsewhere" "$home/.vst3/Quillfen.vst3/Contents/linked"
secret_sum="$(sha256sum "$work/elsewhere/secret" | cut -d' ' -f1)"
outside_entries=("$work/elsewhere/secret" "$home/.vst3/../../elsewhere/secret" "$home/.vst3/Quillfen.vst3/Contents/linked/secret")
for path in "${outside_entries[@]}"; do
    echo "file $secret_sum $path" >> "$home/.local/share/quillfen/installed-files"
done
echo "dir - $work/elsewhere/folder" >> "$home/.local/share/quillfen/installed-files"
installer "$home" "$home/.local/share/quillfen/install.sh" --uninstall
cat "$work/installer.log"
check "--uninstall leaves a file outside its folders that its list names" test -f "$work/elsewhere/secret"
check "and a folder outside" test -d "$work/elsewhere/folder"
for path in "${outside_entries[@]}" "$work/elsewhere/folder"; do
    check "and says it ignored $path" grep -qF "ignored $path: the list names it" "$work/installer.log"
done
check "and removes what it installed" test ! -e "$home/.local/bin/quillfen-render" -a ! -e "$home/.lv2"

# --prefix: the system layout under any folder, all of it removed again by
# the command it prints, pasted as is, even with spaces in the folder's name.
prefix="$work/my prefix/usr local"
check "install.sh --prefix installs" installer "$work/home-unused" "$unpacked/install.sh" --prefix "$prefix"
for file in lib/vst3/Quillfen.vst3/Contents/x86_64-linux/Quillfen.so lib/lv2/Quillfen.lv2/manifest.ttl bin/Quillfen bin/quillfen-render; do
    check "--prefix puts $file there" test -f "$prefix/$file"
done
uninstall_line="$(sed -n 's/^To uninstall: //p' "$work/installer.log")"
echo "printed: $uninstall_line"
check "the printed uninstall command, pasted, removes it all" bash -c "cd / && $uninstall_line > '$work/installer.log' 2>&1"
check "including the folders it made" test ! -e "$work/my prefix"

finish
