#!/usr/bin/env bash
# Makes every artifact of this version from the checkout's last commit, in
# one folder, and prints the folder as its last line:
#   marvolasol-VERSION.tar.gz         the source: git archive of the commit
#   marvolasol_VERSION.orig.tar.gz    the same bytes under Debian's name, the
#                                     source package's upstream tarball
#   marvolasol_DEBVERSION.dsc         the Debian source package (3.0 (quilt))
#   marvolasol_DEBVERSION.debian.tar.xz  and its Debian tarball
#   marvolasol_DEBVERSION_ARCH.deb    the Debian package (scripts/package.sh)
#   MarvolaSol-VERSION-win64.zip      the Windows zip and installer
#   MarvolaSol-VERSION-win64.exe      (scripts/windows.sh)
#   marvolasol-VERSION-web.tar.gz     the site, for any web server (scripts/web.sh)
#   marvolasol-VERSION-built-with.txt what built them: the Debian release, the
#                                     tools' and libraries' package versions
#   SHA256SUMS                        over those nine
#   SHA256SUMS.asc                    with --sign: gpg's signature of it
#   SIGNING-KEY.asc                   with --sign: the signer's public key, its
#                                     fingerprint in its armor's Comment line
#   marvolasol_DEBVERSION_ARCH.buildinfo  Debian's own records of the binary
#   marvolasol_DEBVERSION_source.buildinfo  and the source package's builds
#                                     (their date, the machine's cores: outside
#                                     the sums, as they differ from run to run)
#
# DEBVERSION is debian/changelog's newest version: VERSION, the project's,
# and a Debian revision (1.0.0-1).
#
#   scripts/release.sh [--output DIR] [--sign KEY]     (default dist/)
#                      [--authenticode FILE.p12 [--authenticode-pass FILE]
#                       [--authenticode-timestamp URL]]
#
# KEY is any name gpg knows a secret key by (its fingerprint, say), in the
# caller's keyring (GNUPGHOME); the signature is armored and detached.
# It and the .buildinfo files (their Build-Date) are the files of a release
# that differ from one run to the next; none is in the sums. With
# --authenticode, the Windows program and installer are signed for Windows
# too (see scripts/windows.sh), dated by the commit: the same certificate
# gives the same bytes, unless --authenticode-timestamp has a time-stamping
# server stamp them, whose time differs from run to run (the zip, the
# installer and the sums then differ too).
#
# Everything is built from the source tarball, unpacked in a folder of the
# run's own, so the artifacts are the commit's whatever else the checkout
# holds; and the same commit gives the same bytes anywhere, at any time:
# every time an artifact carries is the commit's (SOURCE_DATE_EPOCH), and
# nothing depends on the path, the umask, the time zone or the locale. A
# tree with changes not committed, or a version without its dated release in
# the AppStream metadata or its released entry in debian/changelog (not
# UNRELEASED), is refused.
#
# It works in a folder of its own inside DIR, marvolasol-VERSION/, as the
# other scripts do: one it did not make is refused, a second run meanwhile is
# refused, and Ctrl-C, a TERM or a failed step ends the whole build with it.
# What an earlier run made there is replaced only once the new set is
# whole: a run that fails or is stopped leaves the last release as it was.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sign_key=""
authenticode=()
options=()
while [ $# -gt 0 ]; do
    case "$1" in
    --sign) sign_key="${2:?--sign needs a key}"; shift 2 ;;
    # The Windows program and installer signed for Windows (windows.sh).
    --authenticode | --authenticode-pass)
        authenticode+=("$1" "$(realpath -m -- "${2:?$1 needs a file}")")
        shift 2
        ;;
    --authenticode-timestamp)
        authenticode+=("$1" "${2:?$1 needs the URL of a time-stamping server}")
        shift 2
        ;;
    *) options+=("$1"); shift ;;
    esac
done
parse_output_option "$REPO/dist" ${options[@]+"${options[@]}"}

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
released="$(sed -n "s/.*<release version=\"$version\" date=\"\([^\"]*\)\".*/\1/p" "$metainfo")"
grep -q "<release version=\"$version\"" "$metainfo" ||
    refuse "version $version has no release in ${metainfo#"$REPO"/}; add its <release> first"
[[ "$released" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && date -d "$released" > /dev/null 2>&1 ||
    refuse "version $version's release in ${metainfo#"$REPO"/} has no date (YYYY-MM-DD): '$released'"

ensure_packages "${PACKAGE_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
package_version="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
[ "${package_version%-*}" = "$version" ] ||
    refuse "version $version has no entry in debian/changelog (its newest is $package_version)"
[ "$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Distribution)" != UNRELEASED ] ||
    refuse "debian/changelog's entry for $version is UNRELEASED; name the distribution it goes to"
if [ -n "$sign_key" ]; then
    command -v gpg > /dev/null || refuse "--sign needs gpg, which is not installed"
    gpg --batch --list-secret-keys -- "$sign_key" > /dev/null 2>&1 ||
        refuse "gpg has no secret key '$sign_key' to sign with (gpg --list-secret-keys)"
fi

end_groups_on_exit
own_tmpdir
# The commit's time in every artifact, and the same modes, order and text
# whoever builds it and wherever.
SOURCE_DATE_EPOCH="$(git_here log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
source_tarball="marvolasol-$version.tar.gz"
orig_tarball="marvolasol_$version.orig.tar.gz"
dsc="marvolasol_$package_version.dsc"
debian_tarball="marvolasol_$package_version.debian.tar.xz"
source_buildinfo="marvolasol_${package_version}_source.buildinfo"
deb="marvolasol_${package_version}_$arch.deb"
zip="MarvolaSol-$version-win64.zip"
installer="MarvolaSol-$version-win64.exe"
site_tarball="marvolasol-$version-web.tar.gz"
built_with="marvolasol-$version-built-with.txt"
buildinfo="marvolasol_${package_version}_$arch.buildinfo"
artifacts=("$source_tarball" "$orig_tarball" "$dsc" "$debian_tarball" "$deb" "$zip" "$installer"
    "$site_tarball" "$built_with")
made=("${artifacts[@]}" SHA256SUMS "$buildinfo" "$source_buildinfo")
[ -z "$sign_key" ] || made+=(SHA256SUMS.asc SIGNING-KEY.asc)

folder="$OUTPUT/marvolasol-$version"
claim_folder "$folder"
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

# The source package a Debian maintainer takes: the source tarball as its
# upstream tarball, the .dsc and the Debian tarball dpkg-source makes of
# debian/ (nothing is patched: the tree is the tarball's), and Debian's
# record of that build, beside the .dsc.
cp "$work/$source_tarball" "$work/$orig_tarball"
step "the Debian source package" env -C "$source_tree" dpkg-buildpackage -S -us -uc -nc -d
rm -f "$work/marvolasol_${package_version}_source.changes"

# Without the debug symbols' package, which the release does not ship: its
# .buildinfo then lists only the package it does.
step "the Debian package" env DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }noautodbgsym" \
    "$source_tree/scripts/package.sh" --output "$work/deb"
cp "$work/deb/marvolasol-package/$deb" "$work/deb/marvolasol-package/$buildinfo" "$work/"
step "the Windows zip and installer" "$source_tree/scripts/windows.sh" --output "$work/windows" \
    ${authenticode[@]+"${authenticode[@]}"}
cp "$work/windows/marvolasol-windows/build/$zip" "$work/windows/marvolasol-windows/build/$installer" \
    "$work/"
step "the site" "$source_tree/scripts/web.sh" --build

# The site in a folder of the version's name: its files in name order, each
# with the commit's time, no owner, and modes of their own kind.
echo "== the site tarball"
tar -C "$source_tree/build-web" --transform "s|^site|marvolasol-$version-web|" --sort=name \
    --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX \
    --format=gnu -cf - site | gzip -n -9 > "$work/$site_tarball"

# What built them, for a rebuild that is to give the same bytes: the same
# Debian release with the same versions of these (the package's own build
# dependencies are its .buildinfo's).
package_versions() {
    dpkg-query -W -f '  ${Package} ${Version}\n' -- "$@" 2> /dev/null || true
}
emscripten_llvm="$(dpkg-query -W -f '${Depends}' emscripten | tr ',' '\n' |
    sed -n 's/^ *\(\(clang\|llvm\|lld\)-[0-9]*\).*/\1/p' | sort -u)"
{
    echo "MarvolaSol $version, built from commit $(git_here rev-parse HEAD) with scripts/release.sh"
    echo "on Debian $(debian_codename) ($(cat /etc/debian_version)), $arch."
    echo
    echo "The Debian package, $deb: its build dependencies, as installed, are in $buildinfo."
    echo
    built_from="$work/windows/marvolasol-windows/deps/.built-from"
    echo "The Windows zip and installer: GLFW and GLEW built from Debian's source packages"
    sed -n 's#^\./\(glfw3_\|glew_\)#  \1#p' "$built_from"
    echo "the notices of MinGW-w64's runtime, which the program links, from its source package"
    sed -n 's|^\./\(mingw-w64_\)|  \1|p' "$built_from"
    echo "with"
    package_versions g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev nsis cmake make
    echo
    echo "The site: with"
    # (Word splitting intended: one package a word.)
    package_versions emscripten binaryen $emscripten_llvm nodejs cmake make imagemagick
} > "$work/$built_with"
(cd "$work" && sha256sum -- "${artifacts[@]}") > "$work/SHA256SUMS"
if [ -n "$sign_key" ]; then
    echo "== the signature of SHA256SUMS, by $sign_key"
    gpg --batch --yes --armor --detach-sign --local-user "$sign_key" \
        --output "$work/SHA256SUMS.asc" "$work/SHA256SUMS" || refuse "gpg could not sign SHA256SUMS"
    # The key that made it, for a user to import: its fingerprint (the
    # primary key's) said in the file and here, for the user to hold against
    # the one the project announces. Outside the sums, as the signature is,
    # so a signed release's sums are the unsigned one's. Taken from the
    # signature itself: gpg signs with a usable key of those KEY names (not
    # an expired, revoked or public-only one, which a list of KEY's keys may
    # name first, after a key's rotation or beside a look-alike).
    fingerprint="$(gpg --batch --status-fd 1 --verify "$work/SHA256SUMS.asc" "$work/SHA256SUMS" \
        2> /dev/null | awk '$2 == "VALIDSIG" {print $NF}')"
    [[ "$fingerprint" =~ ^[0-9A-F]{40,64}$ ]] ||
        refuse "gpg names no key that made the signature by '$sign_key'"
    gpg --batch --yes --armor --comment "Fingerprint: $fingerprint" --export-options export-minimal \
        --output "$work/SIGNING-KEY.asc" --export -- "$fingerprint" ||
        refuse "gpg could not export the public key of '$sign_key'"
    # What a user holding only that key sees, done as docs/releases.md has
    # them do it (gpg alone: Debian 13 installs no gpgv with it): the
    # signature checks, made by that key.
    a_user="$OWN_TMPDIR/a-user"
    mkdir -m 700 "$a_user"
    verified="$(GNUPGHOME="$a_user" gpg --batch --quiet --import "$work/SIGNING-KEY.asc" \
        2> /dev/null && GNUPGHOME="$a_user" gpg --batch --status-fd 1 \
        --verify "$work/SHA256SUMS.asc" "$work/SHA256SUMS" 2> /dev/null |
        awk '$2 == "VALIDSIG" {print $NF}')" || true
    GNUPGHOME="$a_user" gpgconf --kill all 2> /dev/null || true
    [ "$verified" = "$fingerprint" ] ||
        refuse "the key exported to SIGNING-KEY.asc does not verify the signature"
    echo "   signed by the key $fingerprint, exported to SIGNING-KEY.asc"
fi
replace_earlier_run "$work" "${made[@]}"
echo "$folder"
