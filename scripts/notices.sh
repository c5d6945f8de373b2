#!/usr/bin/env bash
# Writes the notices of the third-party parts compiled or linked into one
# artifact to standard output: for each part packaging/third-party.list
# names, what it is, the Debian package (and version) the build took it
# from, and that package's copyright file whole, which holds its licence
# and copyright notices; then the part's upstream texts the list names
# after it (its licence files as upstream ships them, and the notices that
# stand only at the head of a linked source file). Taken from the packages
# this machine's build used, never written out by hand.
#
#   scripts/notices.sh ARTIFACT [SOURCES]
#
# ARTIFACT is windows or site. SOURCES is the folder the build unpacked its
# source packages in (apt-get source): a "source:" part's copyright file is
# its debian/copyright there; an installed package's is
# /usr/share/doc/PACKAGE/copyright. A part without one is a failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
artifact="${1:-}"
sources="${2:-}"
case "$artifact" in
windows | site) ;;
-h | --help | "") usage ;;
*) echo "notices.sh: no artifact '$artifact' (windows or site)" >&2; exit 2 ;;
esac

fail() {
    echo "notices.sh: $*" >&2
    exit 1
}
rule() { printf '%72s\n' '' | tr ' ' "$1"; }

# upstream_text SOURCE/PATH[^]: a file of an unpacked source package in
# SOURCES (its upstream layout), whole, or with ^ only its opening comment
# (to the first line that ends one).
upstream_text() {
    local name="${1%%/*}" path="${1#*/}" file
    [ -n "$sources" ] || fail "$name is a source package, and no SOURCES folder was given"
    head_only=""
    [ "${path%^}" = "$path" ] || head_only=1
    path="${path%^}"
    file="$(find "$sources" -maxdepth 1 -type d -name "$name-*" | sort | tail -n1)/$path"
    [ -f "$file" ] || fail "no $path in the source package $name ($sources)"
    if [ -n "$head_only" ]; then
        sed '/\*\//q' "$file"
    else
        cat "$file"
    fi
}

# copyright_of PACKAGE: the copyright file and the version, tab-separated.
copyright_of() {
    local name version dsc
    case "$1" in
    source:*)
        name="${1#source:}"
        [ -n "$sources" ] || fail "$name is a source package, and no SOURCES folder was given"
        dsc="$(find "$sources" -maxdepth 1 -name "${name}_*.dsc" | sort | tail -n1)"
        [ -n "$dsc" ] || fail "no source package $name in $sources"
        version="$(sed -n 's/^Version: //p' "$dsc" | head -n1)"
        printf '%s\t%s\n' "$(echo "$sources/$name-"*/debian/copyright)" "$version"
        ;;
    *)
        version="$(dpkg-query -W -f '${Version}' "$1" 2> /dev/null)" ||
            fail "the package $1 is not installed"
        printf '%s\t%s\n' "/usr/share/doc/$1/copyright" "$version"
        ;;
    esac
}

echo "MarvolaSol $(project_version): the notices of the third-party parts in it"
echo
echo "MarvolaSol itself is under the MIT licence (LICENSE). Compiled or linked into it are the"
echo "parts below, each with the copyright file of the Debian package it was built from."
while read -r target package what; do
    if [ "$target" = "$artifact+" ]; then
        case "$package" in
        source:*/*) ;;
        *) fail "an upstream text is a source package's file (source:NAME/PATH), not $package" ;;
        esac
        text="${package#source:}"
        source_name="${text%%/*}"
        path="${text#*/}"
        part=""
        [ "${path%^}" = "$path" ] || part=" (its opening comment)"
        dsc="$(find "$sources" -maxdepth 1 -name "${source_name}_*.dsc" | sort | tail -n1)"
        echo
        rule -
        echo "$what"
        echo "Upstream's ${path%^}$part, from Debian's source package $source_name" \
            "$(sed -n 's/^Version: //p' "$dsc" 2> /dev/null | head -n1):"
        rule -
        upstream_text "$text"
        continue
    fi
    [ "$target" = "$artifact" ] || continue
    IFS=$'\t' read -r file version < <(copyright_of "$package")
    [ -f "$file" ] || fail "no copyright file for $package ($file)"
    echo
    rule =
    echo "$what"
    echo "From Debian's ${package/source:/source package } $version; its copyright file:"
    rule -
    cat "$file"
done < <(grep -v '^#' "$REPO/packaging/third-party.list")
