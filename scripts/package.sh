#!/usr/bin/env bash
# Builds the Debian package of MarvolaSol with Debian's own tooling
# (debhelper, dpkg-buildpackage), from a copy of this tree, and prints the
# .deb's path as its last line.
#
#   scripts/package.sh [--output DIR]     (default build-deb/)
#
# Install it with: sudo apt-get install ./build-deb/marvolasol_VERSION_amd64.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

output="$REPO/build-deb"
while [ $# -gt 0 ]; do
    case "$1" in
    --output) output="${2:?--output needs a directory}"; shift 2 ;;
    -h | --help) usage ;;
    *) echo "package.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac

ensure_packages "${PACKAGE_PACKAGES[@]}"

# The package's version is the project's: CMake's, which debian/changelog
# must carry too.
version="$(sed -n 's/^project(MarvolaSol VERSION \([0-9.]*\) .*/\1/p' "$REPO/CMakeLists.txt")"
logged="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
if [ -z "$version" ] || [ "$version" != "$logged" ]; then
    echo "package.sh: CMakeLists.txt says version '$version', debian/changelog '$logged'" >&2
    exit 1
fi

# dpkg-buildpackage works in the source tree and writes beside it: both go
# into the output directory, started afresh, so that the checkout stays
# clean and a second run finds nothing of the first.
rm -rf "$output"
source_copy="$output/marvolasol-$version"
mkdir -p "$source_copy"
(
    cd "$REPO"
    if git -c safe.directory="$REPO" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        # What is checked in or new, as it is on disk now.
        git -c safe.directory="$REPO" ls-files -z --cached --others --exclude-standard
    else
        find . \( -path './build*' -o -path './.git' \) -prune -o -type f -print0
    fi
) | (cd "$REPO" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$REPO" --null -T - -cf - | tar -C "$source_copy" -xf -

(cd "$source_copy" && exec "${TIED[@]}" dpkg-buildpackage -b -us -uc) > "$output/build.log" 2>&1 || {
    tail -n 40 "$output/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $output/build.log" >&2
    exit 1
}
deb="$output/marvolasol_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$deb" ] || { echo "package.sh: no $deb after the build" >&2; exit 1; }
echo "$deb"
