#!/usr/bin/env bash
# Installs the build and test dependencies on Debian 12, obtains the JUCE and
# VST3 SDK source trees from Debian's archive (checksum-verified) and builds the
# Rubber Band Library, libjpeg-turbo and libexpat from Debian's source as static
# libraries, all into the git-ignored external/ folder; our fixes to a source
# are the .patch files in patches/. Safe to run repeatedly: skips what is
# present, and unpacks a source again when its patches changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
external="$root/external"

packages=(
    build-essential cmake ninja-build pkg-config ccache dpkg-dev xz-utils clang clang-format
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libxcomposite-dev libxrender-dev libxext-dev libfreetype-dev libfontconfig1-dev
    libgl1-mesa-dev libpng-dev libjpeg-dev zlib1g-dev
    meson libfftw3-dev libspeexdsp-dev libsndfile1-dev libogg-dev libgtest-dev libgmock-dev libbenchmark-dev
    libclang-rt-dev
    xvfb xdotool x11-apps x11-utils imagemagick librsvg2-bin fonts-dejavu-core fonts-liberation2
    fluidsynth timgm6mb-soundfont gnuplot-nox
    bubblewrap lintian desktop-file-utils help2man
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_if_needed apt-get update -qq
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# shellcheck source=scripts/source-revision.sh
. "$root/scripts/source-revision.sh"

# Downloads the tarballs of a source package from a suite of the Debian mirror
# this machine already uses, without touching the system's apt state, and
# checks each against its pinned sha256. Any Debian revision of the upstream
# version that lists the pinned tarballs will do, as the archive keeps only the
# current ones. The .dsc may be missing from the mirror, so only the tarballs
# are required.
# Usage: fetch_debian_source SUITE PACKAGE UPSTREAM_VERSION DOWNLOAD_DIR "FILE SHA256"...
fetch_debian_source() {
    local suite="$1" package="$2" upstream="$3" download="$4"
    shift 4
    local work mirror
    work="$(mktemp -d)"
    mirror="$(grep -hsoE '^(URIs:|deb)\s+\S+' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
              | awk '{print $2}' | grep -v security | head -n 1 || true)"
    [ -n "$mirror" ] || { echo "setup: no Debian mirror configured in apt sources" >&2; return 1; }

    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$download"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite" \
        > "$work/sources.list"
    local aptopts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
    apt-get "${aptopts[@]}" update -qq
    local version
    version="$({ apt-cache "${aptopts[@]}" showsrc "$package" 2>/dev/null || true; } \
               | choose_source_revision "$package" "$upstream" "$@")" || { rm -rf "$work"; return 1; }
    echo "setup: downloading $package $version"
    (cd "$download" && apt-get "${aptopts[@]}" source --download-only -qq "$package=$version" >/dev/null 2>&1) || true
    rm -rf "$work"

    local entry file sha
    for entry in "$@"; do
        read -r file sha <<<"$entry"
        [ -f "$download/$file" ] || { echo "setup: could not download $file" >&2; return 1; }
        echo "$sha  $download/$file" | sha256sum -c --quiet - \
            || { echo "setup: checksum mismatch for $file" >&2; return 1; }
    done
}

# Usage: fetch_trixie_source PACKAGE UPSTREAM_VERSION DOWNLOAD_DIR "FILE SHA256"...
fetch_trixie_source() { fetch_debian_source trixie "$@"; }

# JUCE 8.0.6, Debian's source (bundled zlib/png/jpeg/flac/ogg removed), with
# our fixes from patches/juce/ applied. The stamp names the patch set, so a
# changed, added or removed patch unpacks JUCE afresh.
juce_patches=("$root"/patches/juce/*.patch)
juce_build="8.0.6+ds patches $(cat "${juce_patches[@]}" | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$external/JUCE/.complete" 2>/dev/null)" != "$juce_build" ]; then
    fetch_trixie_source juce 8.0.6+ds "$external/downloads" \
        "juce_8.0.6+ds.orig.tar.xz 4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
    rm -rf "$external/JUCE" && mkdir -p "$external/JUCE"
    tar -xf "$external/downloads/juce_8.0.6+ds.orig.tar.xz" -C "$external/JUCE" --strip-components=1
    for patch in "${juce_patches[@]}"; do
        patch -d "$external/JUCE" -p1 --forward --quiet < "$patch" \
            || { echo "setup: $patch does not apply to JUCE" >&2; exit 1; }
    done
    echo "$juce_build" > "$external/JUCE/.complete"
fi

# Steinberg's VST3 validator, built from the SDK's hosting sample. The other
# hosting samples need GTK and JACK and are not needed here, so they are dropped.
vst3="$external/vst3sdk"
validator="$vst3/build/bin/Release/validator"
if [ ! -x "$validator" ]; then
    prefix="vst3sdk_3.7.10.14+~4.13.3.orig"
    fetch_trixie_source vst3sdk 3.7.10.14+~4.13.3 "$external/downloads" \
        "$prefix.tar.gz 0c9fa7b578f8549d6ce6efeb427e9c7df8ca0e018bea13a523b78bb167663b81" \
        "$prefix-base.tar.gz b9eb5c1e57ca2ef6b2560dd0e13822dd5a51e437b8f5a6c421b099d621d2bffb" \
        "$prefix-cmake.tar.gz f4699e910a67e585d7d177b2a48f6aa43706b3f073c8e454615f094484374349" \
        "$prefix-pluginterfaces.tar.gz fd426c6b26ef93fdfdc8aef7e9b836c1bf43f25b8a1ef4c0642a41fb9250ab8a" \
        "$prefix-public-sdk.tar.gz ca1f70406b36f0763c799085c67deed5befc69514cc2b9cacb804512e95db335"
    rm -rf "$vst3" && mkdir -p "$vst3"
    tar -xf "$external/downloads/$prefix.tar.gz" -C "$vst3" --strip-components=1
    for component in base cmake pluginterfaces public-sdk; do
        folder="$component"; [ "$component" = public-sdk ] && folder=public.sdk
        mkdir -p "$vst3/$folder"
        tar -xf "$external/downloads/$prefix-$component.tar.gz" -C "$vst3/$folder" --strip-components=1
    done
    rm -rf "$vst3/public.sdk/samples/vst-hosting/"{audiohost,editorhost,inspectorapp}
    cmake -S "$vst3" -B "$vst3/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF \
        -DSMTG_RUN_VST_VALIDATOR=OFF -DSMTG_CREATE_PLUGIN_LINK=OFF >/dev/null
    cmake --build "$vst3/build" --target validator -j 2 >/dev/null
fi

# The Rubber Band Library, pinned: the voices' timing is measured on this
# version, so every binary carries it rather than whatever the system has.
# Built with FFTW and libspeexdsp's resampler, the fastest of Debian's back-ends
# for the voices; both are linked statically along with it. The patches in
# patches/rubberband speed up its hot paths (each says why and what it gains);
# the stamp names them by content, so a changed set rebuilds the library.
# Link-time optimisation runs inside the library's build (one relocatable
# object), so what links it, GCC or Clang, needs no LTO support of its own.
rubberband="$external/rubberband"
rubberband_patches=("$root"/patches/rubberband/*.patch)
rubberband_build="3.3.0 fft=fftw resampler=libspeexdsp lto no-math-errno patches=$(cat "${rubberband_patches[@]}" | sha256sum | cut -c1-16)"
if [ "$(cat "$rubberband/.complete" 2>/dev/null)" != "$rubberband_build" ]; then
    fetch_trixie_source rubberband 3.3.0+dfsg "$external/downloads" \
        "rubberband_3.3.0+dfsg.orig.tar.xz ff6813185ff047abbc48e08ca76d88b22b92928a2ea17dce66f446bcb19a004d"
    source_tree="$external/rubberband-source"
    rm -rf "$rubberband" "$source_tree" && mkdir -p "$source_tree"
    tar -xf "$external/downloads/rubberband_3.3.0+dfsg.orig.tar.xz" -C "$source_tree" --strip-components=1
    for patch in "${rubberband_patches[@]}"; do
        patch -d "$source_tree" -p1 --quiet --forward < "$patch"
    done
    meson setup "$source_tree/build" "$source_tree" --prefix="$rubberband" --libdir=lib \
        --buildtype=release -Ddefault_library=static -Db_staticpic=true -Db_lto=true \
        -Dc_args=-fno-math-errno -Dcpp_args="-fno-math-errno -DHAVE_LIBMVEC" \
        -Dfft=fftw -Dresampler=libspeexdsp \
        -Djni=disabled -Dladspa=disabled -Dlv2=disabled -Dvamp=disabled -Dcmdline=disabled -Dtests=disabled >/dev/null
    ninja -C "$source_tree/build" -j 2 >/dev/null
    meson install -C "$source_tree/build" --quiet >/dev/null
    archive="$rubberband/lib/librubberband.a"
    g++ -O3 -fPIC -fno-math-errno -flto=2 -r -nostdlib -flinker-output=nolto-rel -o "$source_tree/rubberband.o" \
        -Wl,--whole-archive "$archive" -Wl,--no-whole-archive
    rm "$archive" && ar rcs "$archive" "$source_tree/rubberband.o"
    rm -rf "$source_tree"
    echo "$rubberband_build" > "$rubberband/.complete"
fi

# libjpeg-turbo for JUCE's image code, static and position-independent, since
# Debian's libjpeg.a cannot go into a shared object: the plug-ins then need no
# libjpeg from the system. Only the library is built.
jpeg="$external/libjpeg-turbo"
if [ ! -f "$jpeg/.complete" ]; then
    fetch_trixie_source libjpeg-turbo 2.1.5 "$external/downloads" \
        "libjpeg-turbo_2.1.5.orig.tar.gz 254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c"
    source_tree="$external/libjpeg-turbo-source"
    rm -rf "$jpeg" "$source_tree" && mkdir -p "$source_tree" "$jpeg/lib" "$jpeg/include"
    tar -xf "$external/downloads/libjpeg-turbo_2.1.5.orig.tar.gz" -C "$source_tree" --strip-components=1
    cmake -S "$source_tree" -B "$source_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
    cmake --build "$source_tree/build" -j 2 --target jpeg-static >/dev/null
    cp "$source_tree/build/libjpeg.a" "$jpeg/lib/"
    cp "$source_tree"/{jpeglib.h,jmorecfg.h,jerror.h} "$source_tree/build/jconfig.h" "$jpeg/include/"
    rm -rf "$source_tree"
    touch "$jpeg/.complete"
fi

# libexpat, which reads the state blobs that hosts hand us, from Debian's
# source with Debian's patches (its security fixes), static and
# position-independent for the plug-ins. Debian's own libexpat.a seeds its hash
# salt with arc4random_buf, which glibc has only from 2.36: built here without
# it (getrandom instead, in glibc since 2.25), every binary loads on glibc 2.35.
# Our fixes for building it so are in patches/expat/, named by the stamp.
expat="$external/expat"
expat_patches=("$root"/patches/expat/*.patch)
expat_build="2.5.0-1+deb12u2 static-pic no-arc4random patches $(cat "${expat_patches[@]}" | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$expat/.complete" 2>/dev/null)" != "$expat_build" ]; then
    fetch_debian_source bookworm expat 2.5.0 "$external/downloads" \
        "expat_2.5.0.orig.tar.gz ab00ee05c7067fd10a35c5d2a4922ebba746ddd50ff83b79c828da17bbdf1757" \
        "expat_2.5.0-1+deb12u2.debian.tar.xz 7e29f5db5067e55193540089ed0f3ec9676704cf79dcea81a9bfb9f49435ae53"
    source_tree="$external/expat-source"
    rm -rf "$expat" "$source_tree" && mkdir -p "$source_tree"
    tar -xf "$external/downloads/expat_2.5.0.orig.tar.gz" -C "$source_tree" --strip-components=1
    tar -xf "$external/downloads/expat_2.5.0-1+deb12u2.debian.tar.xz" -C "$source_tree"
    grep -v '^#' "$source_tree/debian/patches/series" | while read -r patch; do
        [ -z "$patch" ] || patch -d "$source_tree" -p1 --quiet < "$source_tree/debian/patches/$patch"
    done
    for patch in "${expat_patches[@]}"; do
        patch -d "$source_tree" -p1 --forward --quiet < "$patch"
    done
    cmake -S "$source_tree/expat" -B "$source_tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$expat" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
        -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_WITH_GETRANDOM=ON \
        -DHAVE_ARC4RANDOM_BUF=OFF -DHAVE_ARC4RANDOM=OFF >/dev/null
    cmake --build "$source_tree/build" -j 2 >/dev/null
    cmake --install "$source_tree/build" >/dev/null
    rm -rf "$source_tree"
    echo "$expat_build" > "$expat/.complete"
fi
