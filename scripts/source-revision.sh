# shellcheck shell=bash
# Picks which Debian revision of a source package to download. Sourced by
# setup.sh, and by its test, which feeds it a made-up archive answer.
#
# Debian's archive keeps only the current revisions of a package, and a new
# revision usually keeps the upstream tarballs byte for byte. So any revision
# of the wanted upstream version will do, as long as it lists every wanted
# tarball with the wanted SHA-256.

# Reads source stanzas (the output of `apt-cache showsrc`, or a Sources index)
# on stdin and prints the highest version of PACKAGE whose checksum list holds
# every FILE with its SHA256 (an upstream tarball's name carries the upstream
# version UPSTREAM). Otherwise prints, on stderr, what it looked for and what
# the archive offers, and fails.
# Usage: choose_source_revision PACKAGE UPSTREAM "FILE SHA256"...
choose_source_revision() {
    local package="$1" upstream="$2"
    shift 2

    # One line per file a version of PACKAGE lists: "VERSION FILE SHA256".
    local offered
    offered="$(awk -v package="$package" '
        /^Package:/ { current = $2; version = ""; in_sums = 0; next }
        /^Version:/ { version = $2; next }
        /^Checksums-Sha256:/ { in_sums = 1; next }
        /^[ \t]/ { if (in_sums && current == package && NF == 3) print version, $3, $1; next }
        { in_sums = 0 }
    ')"

    local best="" version entry file sha
    while read -r version; do
        [ -n "$version" ] || continue
        local complete=1
        for entry in "$@"; do
            read -r file sha <<<"$entry"
            grep -qxF "$version $file $sha" <<<"$offered" || complete=0
        done
        if [ "$complete" -eq 1 ] && { [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; }; then
            best="$version"
        fi
    done < <(cut -d' ' -f1 <<<"$offered" | sort -u)

    if [ -n "$best" ]; then
        echo "$best"
        return 0
    fi

    {
        echo "setup: looked for $package $upstream-* (any Debian revision) with these upstream tarballs, found none:"
        for entry in "$@"; do
            read -r file sha <<<"$entry"
            echo "    $file  sha256 $sha"
        done
        if [ -z "$offered" ]; then
            echo "  The archive offers no $package source at all."
        else
            echo "  The archive offers:"
            while read -r version; do
                echo "    $package $version"
                # Its upstream tarballs: everything but the .dsc and the Debian packaging.
                awk -v version="$version" '$1 == version && $2 !~ /\.dsc$|\.debian\.tar\./ { print "        " $2 "  sha256 " $3 }' <<<"$offered"
            done < <(cut -d' ' -f1 <<<"$offered" | sort -u)
        fi
    } >&2
    return 1
}
