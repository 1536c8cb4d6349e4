#!/usr/bin/env bash
# The Debian package: its layout and fields, lintian (no errors), the desktop
# entry, and its plug-ins unpacked into a temporary root, loaded by the host
# tests with the build machine's other libraries hidden.
# Usage: deb_test.sh DIST_DIR VERSION HOST_TESTS
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dist="$1" version="$2" host_tests="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

mapfile -t found < <(find "$dist" -maxdepth 1 -name "quillfen_$version-1_*.deb")
[ ${#found[@]} -eq 1 ] || { echo "expected one quillfen_$version-1_*.deb in $dist, found ${#found[@]}"; exit 1; }
deb="${found[0]}"
check "dist/SHA256SUMS holds the package's sum" \
    bash -c "cd '$dist' && grep -F '  $(basename "$deb")' SHA256SUMS | sha256sum --quiet --strict -c -"

dpkg-deb --contents "$deb" > "$work/contents"
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|' > "$work/paths"
for path in /usr/lib/vst3/Quillfen.vst3/Contents/x86_64-linux/Quillfen.so /usr/lib/lv2/Quillfen.lv2/manifest.ttl \
            /usr/bin/Quillfen /usr/bin/quillfen-render /usr/share/applications/com.qm.quillfen.desktop \
            /usr/share/icons/hicolor/256x256/apps/com.qm.quillfen.png /usr/share/man/man1/quillfen-render.1.gz \
            /usr/share/man/man1/Quillfen.1.gz /usr/share/doc/quillfen/copyright /usr/share/doc/quillfen/changelog.gz \
            /usr/share/doc/quillfen/changelog.Debian.gz; do
    check "the package holds $path" grep -qxF "$path" "$work/paths"
done
outside="$(grep -vE '^/(|usr/?|usr/(bin|lib|share)/?|usr/bin/[^/]+|usr/lib/(vst3|lv2)/.*|usr/share/(applications|icons|man|doc)/.*)$' "$work/paths" || true)"
check "nothing lies outside those folders${outside:+ (found: $outside)}" test -z "$outside"
check "every file belongs to root:root" test -z "$(awk '$2 != "root/root"' "$work/contents")"

check "its version is $version-1" test "$(dpkg-deb -f "$deb" Version)" = "$version-1"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
check "its Depends come from the binaries (dpkg-shlibdeps)" grep -q "libc6 (>=" <<<"$depends"
# These are linked into the binaries, so no package of them may be needed.
linked_in="$(grep -oiE '(librubberband|libfftw3|libspeexdsp|libsamplerate|libflac|libjpeg)[^ ,]*' <<<"$depends" | xargs || true)"
check "its Depends name no library the plug-ins link statically${linked_in:+ (found: $linked_in)}" test -z "$linked_in"

lintian --fail-on error --display-level '>=warning' "$deb" > "$work/lintian" 2>&1 && lintian_status=0 || lintian_status=$?
cat "$work/lintian"
check "lintian reports no errors" test "$lintian_status" -eq 0

root="$work/root"
dpkg-deb -x "$deb" "$root"
check "desktop-file-validate passes" desktop-file-validate "$root/usr/share/applications/com.qm.quillfen.desktop"
check "the icon is a 256 x 256 PNG" \
    test "$(identify -format '%m %wx%h' "$root/usr/share/icons/hicolor/256x256/apps/com.qm.quillfen.png")" = "PNG 256x256"
check "the man pages format without warnings" \
    bash -c "for page in '$root'/usr/share/man/man1/*.gz; do man --warnings -l \"\$page\" 2>&1 > /dev/null; done | (! grep .)"
check "quillfen-render --version prints $version" test "$("$root/usr/bin/quillfen-render" --version)" = "quillfen-render $version"
mkdir "$work/home"
check "the packaged plug-ins load and run with the build machine's other libraries hidden" \
    env HOME="$work/home" QUILLFEN_VST3_BUNDLE="$root/usr/lib/vst3/Quillfen.vst3" QUILLFEN_LV2_BUNDLE="$root/usr/lib/lv2/Quillfen.lv2" \
    bash "$here/../host/run_with_libraries_hidden.sh" "$host_tests" --gtest_brief=1

echo "deb_test: $failures failed"
[ "$failures" -eq 0 ]
