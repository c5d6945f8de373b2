#!/usr/bin/env bash
# Builds the Debian package of MarvolaSol with Debian's own tooling
# (debhelper, dpkg-buildpackage), from a copy of this tree, and prints the
# .deb's path as its last line.
#
#   scripts/package.sh [--output DIR]     (default build-deb/)
#
# It works in a folder of its own inside DIR, marvolasol-package/, and
# leaves everything else in DIR alone. Install the result with:
#   sudo apt-get install ./build-deb/marvolasol-package/marvolasol_VERSION_amd64.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

parse_output_option "$REPO/build-deb" "$@"

ensure_packages "${PACKAGE_PACKAGES[@]}"

# The package's version is the project's: CMake's, which debian/changelog
# must carry too.
version="$(project_version)"
logged="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
if [ -z "$version" ] || [ "$version" != "$logged" ]; then
    echo "package.sh: CMakeLists.txt says version '$version', debian/changelog '$logged'" >&2
    exit 1
fi

# dpkg-buildpackage works in the source tree and writes beside it: both go
# into a folder of this script's own inside the output directory, so that
# the checkout stays clean. The folder carries a mark; one without it is
# somebody else's and is refused. A second run removes only what an earlier
# run made there: the source copy, the log and the package's files.
work="$OUTPUT/marvolasol-package"
claim_folder "$work"
rm -rf "$work"/marvolasol-[0-9]*/ "$work/build.log"
rm -f "$work"/marvolasol_*.deb "$work"/marvolasol_*.buildinfo "$work"/marvolasol_*.changes
source_copy="$work/marvolasol-$version"
mkdir "$source_copy"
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

(cd "$source_copy" && exec "${TIED[@]}" dpkg-buildpackage -b -us -uc) > "$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
}
deb="$work/marvolasol_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
[ -f "$deb" ] || { echo "package.sh: no $deb after the build" >&2; exit 1; }
echo "$deb"
