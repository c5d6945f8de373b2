#!/usr/bin/env bash
# Fetches Debian's Wayland build of GLFW (libglfw3-wayland, the version apt
# would install) into DIR, also as DIR/libglfw3-wayland.deb, for the Wayland
# tests to unpack into their scratch folders: nothing is installed. A package
# already there of that version is kept, so a second run needs no network.
#
#   tests/wayland/fetch_glfw.sh DIR
set -euo pipefail
dir="${1:?usage: fetch_glfw.sh DIR}"
mkdir -p "$dir"
version="$(apt-cache policy libglfw3-wayland | sed -n 's/^  Candidate: //p')"
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "fetch_glfw.sh: apt knows no libglfw3-wayland (apt-get update first?)" >&2
    exit 1
fi
deb="$dir/libglfw3-wayland_${version//:/%3a}_$(dpkg --print-architecture).deb"
if ! dpkg-deb --field "$deb" Package > /dev/null 2>&1; then
    rm -f "$dir"/libglfw3-wayland_*.deb
    # apt's download user may not reach a private build tree; it then warns
    # and downloads as the caller, which is fine here.
    (cd "$dir" && apt-get download -q "libglfw3-wayland=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
fi
dpkg-deb --field "$deb" Package Version
ln -f "$deb" "$dir/libglfw3-wayland.deb"
