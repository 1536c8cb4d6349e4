#!/usr/bin/env bash
# The Debian package: its layout and fields, lintian (no errors), the desktop
# entry, and its plug-ins unpacked into a temporary root, loaded by the host
# tests with the build machine's other libraries hidden.
# Its Depends ask for no newer glibc than OLDEST_GLIBC, the oldest that README
# names and the binaries' symbol versions are checked against.
# Usage: deb_test.sh DIST_DIR VERSION HOST_TESTS OLDEST_GLIBC
set -euo pipefail
oldest_glibc="$4"
# shellcheck source=tests/package/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh" "$@"

find_package "quillfen_$version-1_*.deb"
deb="$package"

dpkg-deb --contents "$deb" > "$work/contents"
awk '{ print $6 }' "$work/contents" | sed 's|^\./|/|' > "$work/paths"
for path in /usr/lib/vst3/Quillfen.vst3/Contents/x86_64-linux/Quillfen.so /usr/lib/lv2/Quillfen.lv2/manifest.ttl \
            /usr/bin/Quillfen /usr/bin/quillfen-render /usr/share/applications/com.qm.quillfen.desktop \
            /usr/share/icons/hicolor/256x256/apps/com.qm.quillfen.png /usr/share/man/man1/quillfen-render.1.gz \
            /usr/share/man/man1/Quillfen.1.gz /usr/share/doc/quillfen/copyright /usr/share/doc/quillfen/changelog.gz \
            /usr/share/doc/quillfen/changelog.Debian.gz; do
    check "the package holds $path" grep -qxF "$path" "$work/paths"
done
outside="$(grep -vE '^/(|usr/?|usr/(bin|lib|share)/?|usr/bin/[^/]+|usr/lib/(vst3|lv2)/.*|usr/share/(applications|icons|man|doc|lintian)/.*)$' "$work/paths" || true)"
check "nothing lies outside those folders${outside:+ (found: $outside)}" test -z "$outside"
check "every file belongs to root:root" test -z "$(awk '$2 != "root/root"' "$work/contents")"

check "its version is $version-1" test "$(dpkg-deb -f "$deb" Version)" = "$version-1"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
check "its Depends come from the binaries (dpkg-shlibdeps)" grep -q "libc6 (>=" <<<"$depends"
libc6="$(sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p' <<<"$depends")"
check "its Depends ask for glibc $oldest_glibc or older (libc6 >= ${libc6:-?})" \
    test "$(printf '%s\n%s\n' "$oldest_glibc" "${libc6:-99}" | sort -V | tail -n 1)" = "$oldest_glibc"
# These are linked into the binaries, so no package of them may be needed.
linked_in="$(grep -oiE '(librubberband|libfftw3|libspeexdsp|libsamplerate|libflac|libjpeg|libexpat)[^ ,]*' <<<"$depends" | xargs || true)"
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
check_host_tests "the packaged plug-ins" "$work/home" "$root/usr/lib/vst3/Quillfen.vst3" "$root/usr/lib/lv2/Quillfen.lv2"
finish
