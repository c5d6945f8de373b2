#!/usr/bin/env bash
# Fetches the two builds of GLFW a user on Wayland may have into DIR, for the
# Wayland tests to unpack into their scratch folders (nothing is installed):
#   DIR/libglfw3-wayland.deb  Debian 12's Wayland build of GLFW 3.3;
#   DIR/libglfw3-3.4.deb      Debian 13's GLFW 3.4 (X11 and Wayland in one
#                             library);
#   DIR/libdecor.deb, DIR/libdecor-cairo.deb
#                             libdecor and its plugin, this machine's
#                             release's: what GLFW 3.4 draws its window's
#                             decorations with where the compositor draws
#                             none (GNOME's), which its package depends on.
# Each comes from its own release, through an apt configuration of its own
# in DIR (the machine's Debian mirror, checked against Debian's archive key),
# whichever release this machine runs. A package already there of the
# wanted version is kept, so a second run needs no download. Runs in one
# DIR take turns.
#
#   tests/wayland/fetch_glfw.sh DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
dir="$(realpath -m -- "${1:?usage: fetch_glfw.sh DIR}")"
mkdir -p "$dir"
# One run at a time in DIR: two suites of one build tree run side by side
# would otherwise read the lists while the other brings them up to date
# (and find no GLFW), or race for apt's own lock.
exec 9> "$dir/fetch.lock"
flock 9

# fetch LINK PACKAGE SUITE: PACKAGE's version in Debian's SUITE, as LINK in DIR.
fetch() {
    local link="$1" package="$2" suite="$3"
    release_apt "$dir/apt-$suite" "$suite"
    # The release's own version, whatever this machine has installed (a
    # newer one on a newer release, which would be apt's candidate).
    local version
    version="$(apt-cache "${APT_OPTIONS[@]}" madison "$package" |
        awk -F'|' -v suite="$suite" '$3 ~ (" " suite "/") {gsub(/ /, "", $2); print $2; exit}')"
    if [ -z "$version" ]; then
        echo "fetch_glfw.sh: $suite has no $package" >&2
        exit 1
    fi
    local deb="$dir/${package}_${version//:/%3a}_$(dpkg --print-architecture).deb"
    if ! dpkg-deb --field "$deb" Package > /dev/null 2>&1; then
        rm -f "$dir/${package}_"*.deb
        # apt's download user may not reach a private build tree; it then
        # warns and downloads as the caller, which is fine here.
        (cd "$dir" && apt-get "${APT_OPTIONS[@]}" download -q "$package=$version" 2>&1 |
            grep -v '^W: Download is performed unsandboxed' >&2 || true)
    fi
    dpkg-deb --field "$deb" Package Version
    ln -f "$deb" "$dir/$link"
}

fetch libglfw3-wayland.deb libglfw3-wayland bookworm
fetch libglfw3-3.4.deb libglfw3 trixie
here="$(debian_codename)"
fetch libdecor.deb libdecor-0-0 "$here"
fetch libdecor-cairo.deb libdecor-0-plugin-1-cairo "$here"
