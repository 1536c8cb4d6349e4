#!/usr/bin/env bash
# Makes the release packages from a Release build:
#   quillfen-VERSION-linux-ARCH.tar.gz  the bundles and programs, LICENSE, INSTALL,
#                                       install.sh and SHA256SUMS
#   quillfen_VERSION-1_DEBARCH.deb      a Debian package (plug-ins in /usr/lib/vst3 and
#                                       /usr/lib/lv2, programs in /usr/bin)
# and SHA256SUMS of both. VERSION is the project's version in CMakeLists.txt,
# as the programs report it.
#
# Usage: package.sh [--build DIR] [--dist DIR] [--check]
#   (no --build)  set-up (scripts/setup.sh), then a Release build in build/package
#   --build DIR   package the binaries of an existing Release build folder, as they are
#   --dist DIR    where the packages go (default: dist/)
#   --check       then install the Debian package with apt-get (as root or through sudo),
#                 run the host tests on it with the build machine's extra libraries
#                 hidden, purge it and show that nothing of it is left
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Paths in the compiler cache are relative to the checkout, so any clone shares it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
# Who the Debian package names as its maintainer.
maintainer="${QUILLFEN_MAINTAINER:-QM <packages@quillfen.invalid>}"

usage() { sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }
fail() { echo "package.sh: $*" >&2; exit 1; }

build=""
dist="$root/dist"
check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || fail "--build takes a folder"; build="$(realpath "$2")"; shift 2 ;;
        --dist) [ $# -ge 2 ] || fail "--dist takes a folder"; dist="$(realpath -m "$2")"; shift 2 ;;
        --check) check=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; fail "unknown option $1" ;;
    esac
done

if [ -z "$build" ]; then
    build="$root/build/package"
    bash "$root/scripts/setup.sh"
    bash "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_BUILD_BENCHMARKS=OFF
    targets=(Quillfen_VST3 Quillfen_LV2 Quillfen_Standalone quillfen-render)
    [ "$check" -eq 0 ] || targets+=(quillfen_host_tests)
    cmake --build "$build" -j 2 --target "${targets[@]}"
fi

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || fail "$build is not a configured build folder"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
[ "$(cache_value CMAKE_BUILD_TYPE)" = Release ] || fail "$build is not a Release build"
[ -z "$(cache_value QUILLFEN_SANITIZER)" ] || fail "$build is a sanitizer build"

artefacts="$build/Quillfen_artefacts/Release"
vst3="$artefacts/VST3/Quillfen.vst3"
lv2="$artefacts/LV2/Quillfen.lv2"
standalone="$artefacts/Standalone/Quillfen"
renderer="$build/tools/quillfen-render"
host_tests="$build/tests/quillfen_host_tests"
for built in "$vst3" "$lv2" "$standalone" "$renderer"; do
    [ -e "$built" ] || fail "$built is missing: build it first (cmake --build $build)"
done
[ "$check" -eq 0 ] || [ -x "$host_tests" ] || fail "$host_tests is missing: build it first"

version="$("$renderer" --version | awk '{ print $2 }')"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "quillfen-render reports no version (\"$version\")"
debian_version="$version-1"
arch="$(uname -m)"
debian_arch="$(dpkg --print-architecture)"
tarball_name="quillfen-$version-linux-$arch"
deb_name="quillfen_${debian_version}_$debian_arch.deb"

# Every file gets the time of the last commit, so that the same sources give
# the same packages.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2> /dev/null || date +%s)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Stripped as Debian's own packages are (dh_strip): symbols, and the compiler's notes.
strip_program() { strip --remove-section=.comment --remove-section=.note "$1"; }
strip_library() { strip --remove-section=.comment --remove-section=.note --strip-unneeded "$1"; }

# Copies the plug-ins and programs into VST3_DIR, LV2_DIR and BIN_DIR, stripped;
# plug-in binaries are not executables.
stage_binaries() {
    local vst3_dir="$1" lv2_dir="$2" bin_dir="$3" library
    mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
    cp -R "$vst3" "$vst3_dir/"
    cp -R "$lv2" "$lv2_dir/"
    cp "$standalone" "$renderer" "$bin_dir/"
    while IFS= read -r -d '' library; do
        strip_library "$library"
        chmod 644 "$library"
    done < <(find "$vst3_dir/Quillfen.vst3" "$lv2_dir/Quillfen.lv2" -name '*.so' -print0)
    strip_program "$bin_dir/Quillfen"
    strip_program "$bin_dir/quillfen-render"
    chmod 755 "$bin_dir/Quillfen" "$bin_dir/quillfen-render"
}

# Ordinary permissions and the commit's time on everything under a folder.
normalise_tree() {
    find "$1" -type d -exec chmod 755 {} +
    find "$1" -type f ! -perm -u+x -exec chmod 644 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Writes a file into dist/ whole: staged beside it, then moved into place.
publish() {
    local source="$1" name="$2" temporary
    temporary="$(mktemp "$dist/.$name.XXXXXX")"
    cp "$source" "$temporary"
    chmod 644 "$temporary"
    mv -f "$temporary" "$dist/$name"
}

# --- The tarball ----------------------------------------------------------
tree="$work/$tarball_name"
stage_binaries "$tree/vst3" "$tree/lv2" "$tree/bin"
cp "$root/LICENSE" "$root/CHANGELOG.md" "$tree/"
sed "s/@VERSION@/$version/" "$root/scripts/package/INSTALL" > "$tree/INSTALL"
install -m 755 "$root/scripts/package/install.sh" "$tree/install.sh"
(cd "$tree" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS)
normalise_tree "$tree"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$work" -cf - "$tarball_name" | gzip -9n > "$work/$tarball_name.tar.gz"

# --- The Debian package ---------------------------------------------------
package="$work/deb"
stage_binaries "$package/usr/lib/vst3" "$package/usr/lib/lv2" "$package/usr/bin"
share="$package/usr/share"
install -D -m 644 "$root/scripts/package/com.qm.quillfen.desktop" "$share/applications/com.qm.quillfen.desktop"
install -D -m 644 "$root/scripts/package/lintian-overrides" "$share/lintian/overrides/quillfen"
# The icon: the crater from the editor's artwork.
mkdir -p "$share/icons/hicolor/256x256/apps"
convert "$root/resources/background.png" -crop 540x540+410+240 +repage -resize 256x256 -strip \
    -define png:exclude-chunks=date,time PNG32:"$share/icons/hicolor/256x256/apps/com.qm.quillfen.png"
mkdir -p "$share/man/man1" "$share/doc/quillfen"
help2man --no-info --no-discard-stderr --section=1 --source="Quillfen $version" \
    --name="run audio files through the Quillfen effect" --version-string="$version" \
    "$renderer" | gzip -9n > "$share/man/man1/quillfen-render.1.gz"
sed "s/@VERSION@/$version/" "$root/scripts/package/Quillfen.1" | gzip -9n > "$share/man/man1/Quillfen.1.gz"
{
    cat "$root/scripts/package/copyright"
    echo
    echo "License: AGPL-3+"
    sed 's/^[[:space:]]*$/./; s/^/ /' "$root/LICENSE"
} > "$share/doc/quillfen/copyright"
gzip -9n < "$root/CHANGELOG.md" > "$share/doc/quillfen/changelog.gz"
cat <<EOF | gzip -9n > "$share/doc/quillfen/changelog.Debian.gz"
quillfen ($debian_version) unstable; urgency=medium

  * Quillfen $version: see /usr/share/doc/quillfen/changelog.gz.

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF

# Depends from the libraries the binaries need, as Debian's own packages compute it.
mkdir -p "$work/shlibs/debian"
printf 'Source: quillfen\n\nPackage: quillfen\nArchitecture: any\n' > "$work/shlibs/debian/control"
mapfile -t elf_files < <(find "$package" -type f \( -name '*.so' -o -path '*/usr/bin/*' \) | sort)
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elf_files[@]/#/-e}" 2> "$work/shlibdeps.log" \
           | sed -n 's/^shlibs:Depends=//p')" || { cat "$work/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || fail "dpkg-shlibdeps computed no dependencies"

mkdir -p "$package/DEBIAN"
(cd "$package" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' | xargs -d '\n' md5sum) > "$package/DEBIAN/md5sums"
cat > "$package/DEBIAN/control" <<EOF
Package: quillfen
Version: $debian_version
Architecture: $debian_arch
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size --exclude=DEBIAN "$package" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Description: low-end thickener audio effect (VST3, LV2 and standalone)
 Quillfen thickens the low end of a bass or any mono or stereo signal: a
 high-passed, full-wave rectified copy of the signal added under it, up to two
 octave-down voices, dry/wet mix, output level, a soft clipper and a limiter.
 .
 This package holds the VST3 and LV2 plug-ins (in /usr/lib/vst3 and
 /usr/lib/lv2, where hosts look for them), the standalone app and
 quillfen-render, which runs audio files through the effect.
EOF
normalise_tree "$package"
dpkg-deb --root-owner-group -Zxz --build "$package" "$work/$deb_name" > /dev/null

mkdir -p "$dist"
publish "$work/$tarball_name.tar.gz" "$tarball_name.tar.gz"
publish "$work/$deb_name" "$deb_name"
(cd "$work" && sha256sum "$tarball_name.tar.gz" "$deb_name") > "$work/SHA256SUMS"
publish "$work/SHA256SUMS" SHA256SUMS
echo "package.sh: Quillfen $version from $build:"
echo "  $dist/$tarball_name.tar.gz"
echo "  $dist/$deb_name (Depends: $depends)"
echo "  $dist/SHA256SUMS"

[ "$check" -eq 1 ] || exit 0

# --- Installed for real ---------------------------------------------------
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
dpkg_status() { dpkg-query -W -f='${Status}' quillfen 2> /dev/null || true; }
[[ "$(dpkg_status)" != *" installed" ]] || fail "quillfen is installed already: purge it first (apt-get purge quillfen)"

# Every path the package holds that is not on the machine yet must be gone after
# the purge; so must every change to the folders it writes to (the caches that
# install triggers rebuild aside).
mapfile -t new_paths < <(dpkg-deb --fsys-tarfile "$dist/$deb_name" | tar -t | sed 's|^\./|/|; s|/$||' \
                         | while IFS= read -r path; do [ -z "$path" ] || [ -e "$path" ] || echo "$path"; done)
snapshot() {
    local folder
    for folder in /usr/lib/vst3 /usr/lib/lv2 /usr/bin /usr/share/applications /usr/share/icons/hicolor \
                  /usr/share/man/man1 /usr/share/doc; do
        [ ! -d "$folder" ] || find "$folder"
    done | grep -v '\.cache$' | LC_ALL=C sort
}
snapshot > "$work/before"

echo
echo "=== package.sh --check: apt-get install $dist/$deb_name"
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$dist/$deb_name"
status=0
check_home="$(mktemp -d)"
echo "=== package.sh --check: host tests on /usr/lib/vst3 and /usr/lib/lv2"
HOME="$check_home" QUILLFEN_VST3_BUNDLE=/usr/lib/vst3/Quillfen.vst3 QUILLFEN_LV2_BUNDLE=/usr/lib/lv2/Quillfen.lv2 \
    bash "$root/tests/host/run_with_libraries_hidden.sh" "$host_tests" --gtest_brief=1 || status=1
rm -rf "$check_home"
installed_version="$(/usr/bin/quillfen-render --version)" || status=1
echo "/usr/bin/quillfen-render --version: $installed_version"
[ "$installed_version" = "quillfen-render $version" ] || status=1

echo "=== package.sh --check: apt-get purge quillfen"
sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillfen
snapshot > "$work/after"
left=()
for path in "${new_paths[@]}"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
done
if [[ "$(dpkg_status)" != "" && "$(dpkg_status)" != *not-installed ]]; then
    echo "package.sh --check: dpkg still knows quillfen: $(dpkg_status)"
    status=1
fi
if [ ${#left[@]} -gt 0 ] || ! diff -u "$work/before" "$work/after"; then
    echo "package.sh --check: left after the purge:"
    printf '  %s\n' "${left[@]}"
    status=1
else
    echo "package.sh --check: after the purge none of the ${#new_paths[@]} paths the package added is left, and its folders list as before"
fi
[ "$status" -eq 0 ] && echo "package.sh --check: passed" || echo "package.sh --check: FAILED (see above)"
exit "$status"
