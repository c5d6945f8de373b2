#!/usr/bin/env bash
# Fetches the two builds of GLFW a user on Wayland may have into DIR, for the
# Wayland tests to unpack into their scratch folders (nothing is installed):
#   DIR/libglfw3-wayland.deb  Debian 12's Wayland build of GLFW 3.3, the
#                             version apt would install here;
#   DIR/libglfw3-3.4.deb      Debian 13's GLFW 3.4 (X11 and Wayland in one
#                             library), through an apt configuration of its
#                             own in DIR (trixie from the machine's Debian
#                             mirror, checked against Debian's archive key).
# A package already there of the wanted version is kept, so a second run
# needs no download.
#
#   tests/wayland/fetch_glfw.sh DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
dir="${1:?usage: fetch_glfw.sh DIR}"
mkdir -p "$dir"

# fetch LINK PACKAGE [APT OPTIONS...]: PACKAGE's candidate, as LINK in DIR.
fetch() {
    local link="$1" package="$2"
    shift 2
    local version
    version="$(apt-cache "$@" policy "$package" | sed -n 's/^  Candidate: //p')"
    if [ -z "$version" ] || [ "$version" = "(none)" ]; then
        echo "fetch_glfw.sh: apt knows no $package (apt-get update first?)" >&2
        exit 1
    fi
    local deb="$dir/${package}_${version//:/%3a}_$(dpkg --print-architecture).deb"
    if ! dpkg-deb --field "$deb" Package > /dev/null 2>&1; then
        rm -f "$dir/${package}_"*.deb
        # apt's download user may not reach a private build tree; it then
        # warns and downloads as the caller, which is fine here.
        (cd "$dir" && apt-get "$@" download -q "$package=$version" 2>&1 |
            grep -v '^W: Download is performed unsandboxed' >&2 || true)
    fi
    dpkg-deb --field "$deb" Package Version
    ln -f "$deb" "$dir/$link"
}

fetch libglfw3-wayland.deb libglfw3-wayland

private_apt "$dir/apt-trixie"
list="$dir/apt-trixie/sources.list.d/trixie.sources"
mirror="$(debian_mirrors | head -n1)"
[ -n "$mirror" ] || { echo "fetch_glfw.sh: apt reads from no Debian mirror here" >&2; exit 1; }
printf 'Types: deb\nURIs: %s\nSuites: trixie trixie-updates\nComponents: main\nSigned-By: %s\n' \
    "$mirror" /usr/share/keyrings/debian-archive-keyring.gpg > "$list.new"
if ! cmp -s "$list.new" "$list" || [ -z "$(ls "$dir/apt-trixie/lists" | grep -v partial)" ] ||
    ! dpkg-deb --field "$dir/libglfw3-3.4.deb" Package > /dev/null 2>&1; then
    mv "$list.new" "$list"
    apt-get "${APT_OPTIONS[@]}" update -qq
else
    rm "$list.new"
fi
fetch libglfw3-3.4.deb libglfw3 "${APT_OPTIONS[@]}"
