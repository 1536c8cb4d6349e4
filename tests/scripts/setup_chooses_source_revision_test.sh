#!/usr/bin/env bash
# setup.sh's choice of a Debian source revision, fed made-up archive answers in
# the format of `apt-cache showsrc`: any revision of the wanted upstream
# version listing the pinned tarballs is taken (the highest), anything else is
# refused with a message naming what was looked for and what is offered.
# Usage: setup_chooses_source_revision_test.sh PATH_TO_SOURCE_REVISION_SH
set -euo pipefail
# shellcheck source=scripts/source-revision.sh
. "$1"

tarball="juce_8.0.6+ds.orig.tar.xz"
sha="4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef"
repacked="0000000000000000000000000000000000000000000000000000000000000001"
failures=0

# A source stanza: PACKAGE VERSION, then "FILE SHA256" per listed file.
stanza() {
    local package="$1" version="$2" entry
    shift 2
    printf 'Package: %s\nBinary: %s-modules-source\nVersion: %s\nFormat: 3.0 (quilt)\nFiles:\n' "$package" "$package" "$version"
    for entry in "$@"; do printf ' d41d8cd98f00b204e9800998ecf8427e 100 %s\n' "${entry% *}"; done
    printf 'Checksums-Sha256:\n'
    for entry in "$@"; do printf ' %s 100 %s\n' "${entry#* }" "${entry% *}"; done
    printf 'Directory: pool/main/j/%s\n\n' "$package"
}

fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# Usage: expect_choice CASE EXPECTED_VERSION PACKAGE UPSTREAM "FILE SHA256"... < ARCHIVE
expect_choice() {
    local name="$1" expected="$2" chosen
    shift 2
    if chosen="$(choose_source_revision "$@" 2>/dev/null)"; then
        [ "$chosen" = "$expected" ] || fail "$name: chose $chosen, expected $expected"
    else
        fail "$name: refused, expected $expected"
    fi
}

# Usage: expect_refusal CASE "TEXT THE MESSAGE HOLDS"... -- PACKAGE UPSTREAM "FILE SHA256"... < ARCHIVE
expect_refusal() {
    local name="$1" message chosen
    shift
    local wanted=()
    while [ "$1" != "--" ]; do
        wanted+=("$1")
        shift
    done
    shift
    if chosen="$(choose_source_revision "$@" 2>"$work/message")"; then
        fail "$name: chose $chosen, expected a refusal"
        return
    fi
    message="$(cat "$work/message")"
    for text in "${wanted[@]}"; do
        grep -qF -- "$text" <<<"$message" || fail "$name: message lacks '$text':"$'\n'"$message"
    done
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

expect_choice "the pinned revision" 8.0.6+ds-2 juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.6+ds-2 "juce_8.0.6+ds-2.dsc aa" "$tarball $sha" "juce_8.0.6+ds-2.debian.tar.xz bb")

expect_choice "a newer revision with the same tarball" 8.0.6+ds-4 juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.6+ds-4 "juce_8.0.6+ds-4.dsc aa" "$tarball $sha" "juce_8.0.6+ds-4.debian.tar.xz bb")

expect_choice "the highest of several revisions, listed in any order" 8.0.6+ds-10 juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.6+ds-3 "$tarball $sha"
        stanza juce 8.0.6+ds-10 "$tarball $sha"
        stanza juce 8.0.6+ds-1 "$tarball $sha"
        stanza juce 8.0.6+ds-9 "$tarball $sha")

expect_choice "a revision with another tarball is passed over" 8.0.6+ds-3 juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.6+ds-3 "$tarball $sha"
        stanza juce 8.0.6+ds-4 "$tarball $repacked")

expect_choice "every component tarball checked" 3.7.10.14+~4.13.3-5 vst3sdk 3.7.10.14+~4.13.3 \
    "vst3sdk_3.7.10.14+~4.13.3.orig.tar.gz 11" "vst3sdk_3.7.10.14+~4.13.3.orig-base.tar.gz 22" \
    < <(stanza vst3sdk 3.7.10.14+~4.13.3-5 "vst3sdk_3.7.10.14+~4.13.3.orig.tar.gz 11" \
            "vst3sdk_3.7.10.14+~4.13.3.orig-base.tar.gz 22" "vst3sdk_3.7.10.14+~4.13.3.orig-cmake.tar.gz 33"
        stanza vst3sdk 3.7.10.14+~4.13.3-6 "vst3sdk_3.7.10.14+~4.13.3.orig.tar.gz 11" \
            "vst3sdk_3.7.10.14+~4.13.3.orig-base.tar.gz 99")

expect_refusal "the same name with a different tarball" \
    "juce 8.0.6+ds-*" "$tarball  sha256 $sha" "juce 8.0.6+ds-3" "$tarball  sha256 $repacked" -- \
    juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.6+ds-3 "juce_8.0.6+ds-3.dsc aa" "$tarball $repacked" "juce_8.0.6+ds-3.debian.tar.xz bb")

expect_refusal "only a new upstream version" \
    "juce 8.0.6+ds-*" "$tarball  sha256 $sha" "juce 8.0.7+ds-1" "juce_8.0.7+ds.orig.tar.xz  sha256 cc" -- \
    juce 8.0.6+ds "$tarball $sha" \
    < <(stanza juce 8.0.7+ds-1 "juce_8.0.7+ds-1.dsc aa" "juce_8.0.7+ds.orig.tar.xz cc")

# Another source package listing the wanted tarball is no offer of this one.
if choose_source_revision juce 8.0.6+ds "$tarball $sha" 2>"$work/message" \
    < <(stanza juce-legacy 8.0.6+ds-2 "$tarball $sha") || grep -qF "juce-legacy" "$work/message"; then
    fail "another package's stanza was taken as an offer of juce"
fi

expect_refusal "nothing in the archive" "juce 8.0.6+ds-*" "offers no juce source" -- juce 8.0.6+ds "$tarball $sha" </dev/null

[ "$failures" -eq 0 ] || exit 1
echo "setup.sh chose each revision as expected"
