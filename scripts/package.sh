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

# The package's version is the project's (CMake's) with a Debian revision:
# debian/changelog's newest entry must carry it.
upstream="$(project_version)"
version="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
if [ -z "$upstream" ] || [ "$upstream" != "${version%-*}" ]; then
    echo "package.sh: CMakeLists.txt says version '$upstream', debian/changelog '$version'" \
        "(its version without the Debian revision must be the project's)" >&2
    exit 1
fi

# dpkg-buildpackage works in the source tree and writes beside it: both go
# into a folder of this script's own inside the output directory, so that
# the checkout stays clean. The folder carries a mark; one without it is
# somebody else's and is refused. A second run removes only what an earlier
# run made there, as the mark lists it (the source copy, the log, and the
# files dpkg-buildpackage wrote), and the names this run is about to make.
end_groups_on_exit
own_tmpdir
work="$OUTPUT/marvolasol-package"
claim_folder "$work"
# dpkg takes the time the package's files carry from SOURCE_DATE_EPOCH: the
# source's (without it, the changelog's date).
source_date_epoch "$(inside_tree "$work")"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
source_copy="$work/marvolasol-$upstream"
remove_earlier_run "${source_copy##*/}" build.log "marvolasol_${version}_$arch.deb" \
    "marvolasol-dbgsym_${version}_$arch.deb" "marvolasol_${version}_$arch.buildinfo" \
    "marvolasol_${version}_$arch.changes"
made_here "${source_copy##*/}" build.log
mkdir "$source_copy"

# source_files: the tree's files (tree_files), NUL-separated, without this
# script's folder (which may be inside the tree, with --output .). In a git
# checkout, a file that git tracks but that is missing from the disk stops
# the build, named: the package would silently lack it.
source_files() {
    if command -v git > /dev/null &&
        git -C "$REPO" -c safe.directory="$REPO" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        local deleted
        deleted="$(git -C "$REPO" -c safe.directory="$REPO" ls-files --deleted | head -n 5)"
        if [ -n "$deleted" ]; then
            echo "package.sh: tracked but missing from the work tree (restore them, or" \
                "commit their removal):" >&2
            echo "$deleted" | sed 's/^/  /' >&2
            return 1
        fi
    fi
    tree_files "$REPO" "$(inside_tree "$work")"
}
source_files | tar -C "$REPO" --null -T - -cf - | tar -C "$source_copy" -xf -
# Every file of the copy with the source's time, as a source tarball (git
# archive) gives each the commit's: what the package holds of them (the
# shader pair, the desktop entry) is then dated alike whenever, and from
# whatever checkout, its files were written.
find "$source_copy" -exec touch -h -d "@$SOURCE_DATE_EPOCH" -- {} +

before="$(entries "$work")"
status=0
in_own_group env -C "$source_copy" dpkg-buildpackage -b -us -uc > "$work/build.log" 2>&1 ||
    status=$?
# What dpkg-buildpackage wrote beside the copy, for the next run to remove.
mapfile -t written < <(only_in <(entries "$work") <(echo "$before"))
[ ${#written[@]} -eq 0 ] || made_here "${written[@]}"
if [ "$status" -ne 0 ]; then
    tail -n 40 "$work/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
fi
deb="$work/marvolasol_${version}_$arch.deb"
[ -f "$deb" ] || { echo "package.sh: no $deb after the build" >&2; exit 1; }
echo "$deb"
