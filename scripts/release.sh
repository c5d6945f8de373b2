#!/usr/bin/env bash
# Makes every artifact of this version from the checkout's last commit, in
# one folder, and prints the folder as its last line:
#   marvolasol-VERSION.tar.gz         the source: git archive of the commit
#   marvolasol_VERSION_ARCH.deb       the Debian package (scripts/package.sh)
#   MarvolaSol-VERSION-win64.zip      the Windows zip and installer
#   MarvolaSol-VERSION-win64.exe      (scripts/windows.sh)
#   marvolasol-VERSION-web.tar.gz     the site, for any web server (scripts/web.sh)
#   SHA256SUMS                        over the five
#
#   scripts/release.sh [--output DIR]     (default dist/)
#
# Everything is built from the source tarball, unpacked in a folder of the
# run's own, so the artifacts are the commit's whatever else the checkout
# holds; and the same commit gives the same bytes anywhere, at any time:
# every time an artifact carries is the commit's (SOURCE_DATE_EPOCH), and
# nothing depends on the path, the umask, the time zone or the locale. A
# tree with changes not committed, or a version without its release in the
# AppStream metadata or its entry in debian/changelog, is refused.
#
# It works in a folder of its own inside DIR, marvolasol-VERSION/, as the
# other scripts do: one it did not make is refused, a run removes only what
# earlier runs made there, a second run meanwhile is refused, and Ctrl-C, a
# TERM or a failed step ends the whole build with it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

parse_output_option "$REPO/dist" "$@"

refuse() {
    echo "release.sh: $*" >&2
    exit 1
}
command -v git > /dev/null || refuse "a release is made from a commit, and git is not installed"
git_here() { git -C "$REPO" -c safe.directory="$REPO" "$@"; }
git_here rev-parse --verify -q HEAD > /dev/null || refuse "$REPO is no git checkout with a commit"
[ -z "$(git_here status --porcelain --untracked-files=normal)" ] ||
    refuse "the tree has changes that are not committed (git status); a release is made from a commit"
version="$(project_version)"
[ -n "$version" ] || refuse "CMakeLists.txt names no project version"
metainfo="$REPO/packaging/org.marvolasol.MarvolaSol.metainfo.xml.in"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" ||
    refuse "version $version has no release in ${metainfo#"$REPO"/}; add its <release> first"

ensure_packages "${PACKAGE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
logged="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
[ "$logged" = "$version" ] ||
    refuse "version $version has no entry in debian/changelog (its newest is $logged)"

end_groups_on_exit
own_tmpdir
# The commit's time in every artifact, and the same modes, order and text
# whoever builds it and wherever.
SOURCE_DATE_EPOCH="$(git_here log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
source_tarball="marvolasol-$version.tar.gz"
deb="marvolasol_${version}_$arch.deb"
zip="MarvolaSol-$version-win64.zip"
installer="MarvolaSol-$version-win64.exe"
site_tarball="marvolasol-$version-web.tar.gz"
artifacts=("$source_tarball" "$deb" "$zip" "$installer" "$site_tarball")

folder="$OUTPUT/marvolasol-$version"
claim_folder "$folder"
remove_earlier_run "${artifacts[@]}" SHA256SUMS
made_here "${artifacts[@]}" SHA256SUMS
work="$OWN_TMPDIR/release"
mkdir "$work"
log="$work/release.log"

# step DESCRIPTION COMMAND...: a step of the build, its output in the log;
# on failure, the log's end and a stop.
step() {
    local what="$1"
    shift
    echo "== $what"
    in_own_group "$@" >> "$log" 2>&1 || {
        tail -n 40 "$log" >&2
        refuse "$what failed"
    }
}

# The source: the commit as git archive gives it, independent of the
# user's git settings (line ends, the archive's modes); gzip without a name
# or time of its own.
echo "== the source tarball"
git_here -c tar.umask=022 -c core.autocrlf=false -c core.eol=lf archive --format=tar \
    --prefix="marvolasol-$version/" HEAD | gzip -n -9 > "$work/$source_tarball"
tar -C "$work" -xzf "$work/$source_tarball"
source_tree="$work/marvolasol-$version"

step "the Debian package" "$source_tree/scripts/package.sh" --output "$work/deb"
cp "$work/deb/marvolasol-package/$deb" "$work/$deb"
step "the Windows zip and installer" "$source_tree/scripts/windows.sh" --output "$work/windows"
cp "$work/windows/marvolasol-windows/build/$zip" "$work/windows/marvolasol-windows/build/$installer" \
    "$work/"
step "the site" "$source_tree/scripts/web.sh" --build

# The site in a folder of the version's name: its files in name order, each
# with the commit's time, no owner, and modes of their own kind.
echo "== the site tarball"
tar -C "$source_tree/build-web" --transform "s|^site|marvolasol-$version-web|" --sort=name \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
    --format=gnu -cf - site | gzip -n -9 > "$work/$site_tarball"

(cd "$work" && sha256sum -- "${artifacts[@]}") > "$work/SHA256SUMS"
for name in "${artifacts[@]}" SHA256SUMS; do
    mv -- "$work/$name" "$folder/$name"
done
echo "$folder"
