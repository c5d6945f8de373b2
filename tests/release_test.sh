#!/usr/bin/env bash
# scripts/release.sh as a maintainer runs it, in a repository made of this
# checkout's files (one commit of them, at the checkout's own time): it
# refuses a tree with changes and a version without its release; it makes
# every artifact, with a SHA256SUMS that checks, each carrying the version;
# and made again from a clone in another path (with a space), with another
# umask, time zone and locale, and later, every artifact is the same bytes.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
scratch="$(mktemp -d)"
on_exit 'rm -rf "$scratch"'
fail() { echo "release_test.sh: $*" >&2; exit 1; }

# The repository: the checkout's files as they are, committed once at the
# time the checkout's own last commit (or, from a tarball, its files) has.
first="$scratch/checkout"
mkdir "$first"
copy_checkout "$repo" "$first"
source_date_epoch
commit() {
    git -C "$1" -c user.name=Maintainer -c user.email=maintainer@example.org commit -q -a \
        --date="@$SOURCE_DATE_EPOCH" -m "$2"
}
git -C "$first" init -q
git -C "$first" add -A
GIT_COMMITTER_DATE="@$SOURCE_DATE_EPOCH" commit "$first" "Release"
version="$(project_version)"
# The script under test dies with this one, however this one ends.
release() { setpriv --pdeathsig KILL "$1/scripts/release.sh" "${@:2}"; }

# refused CHECKOUT PATTERN: a release from CHECKOUT fails at once, saying
# why in one line, and makes no folder.
refused() {
    local err status=0
    err="$(release "$1" --output "$scratch/refused" 2>&1 > /dev/null)" || status=$?
    [ "$status" -ne 0 ] || fail "a release was made from $1"
    [ "$(echo "$err" | wc -l)" -eq 1 ] && echo "$err" | grep -q "$2" ||
        fail "not one line saying '$2': $err"
    [ ! -e "$scratch/refused" ] || fail "a refused release left $scratch/refused"
}
echo "a change" >> "$first/README.md"
refused "$first" 'the tree has changes that are not committed'
git -C "$first" checkout -q README.md
touch "$first/notes.txt"
refused "$first" 'the tree has changes that are not committed'
rm "$first/notes.txt"
bumped="$scratch/bumped"
git clone -q "$first" "$bumped"
sed -i "s/^project(MarvolaSol VERSION $version /project(MarvolaSol VERSION 9.9.9 /" \
    "$bumped/CMakeLists.txt"
commit "$bumped" "Version 9.9.9"
refused "$bumped" 'version 9.9.9 has no release in packaging/org.marvolasol.MarvolaSol.metainfo.xml.in'

# Made: the last line names the folder, which holds the five and their sums.
made="$(release "$first" --output "$scratch/out" | tail -n1)"
[ "$made" = "$scratch/out/marvolasol-$version" ] || fail "the last line is not the folder: $made"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
expected="$(printf '%s\n' .made-by-release.sh SHA256SUMS "marvolasol-$version.tar.gz" \
    "marvolasol_${version}_$arch.deb" "MarvolaSol-$version-win64.zip" \
    "MarvolaSol-$version-win64.exe" "marvolasol-$version-web.tar.gz" | LC_ALL=C sort)"
[ "$(entries "$made")" = "$expected" ] || fail "the folder holds: $(entries "$made" | tr '\n' ' ')"
(cd "$made" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l < "$made/SHA256SUMS")" -eq 5 ] || fail "SHA256SUMS: $(cat "$made/SHA256SUMS")"
# Each carries the version (the Windows files' properties are the Windows
# build's test).
[ "$(dpkg-deb --field "$made/marvolasol_${version}_$arch.deb" Version)" = "$version" ] ||
    fail "the package's version is not $version"
[ "$(tar -tzf "$made/marvolasol-$version.tar.gz" | head -n1)" = "marvolasol-$version/" ] ||
    fail "the source tarball's folder is not marvolasol-$version/"
# (The whole listing read: grep -q would stop at the match, and tar, still
# listing, would end on SIGPIPE, which pipefail takes for a failure.)
tar -tzf "$made/marvolasol-$version-web.tar.gz" | grep -x "marvolasol-$version-web/index.html" > /dev/null ||
    fail "the site tarball has no marvolasol-$version-web/index.html"
tar -xzf "$made/marvolasol-$version-web.tar.gz" -C "$scratch" "marvolasol-$version-web/index.html"
grep -q "MarvolaSol $version" "$scratch/marvolasol-$version-web/index.html" ||
    fail "the page does not name version $version"
tar -xzf "$made/marvolasol-$version.tar.gz" -O "marvolasol-$version/CMakeLists.txt" |
    grep -q "^project(MarvolaSol VERSION $version " || fail "the source tarball is not version $version"

# Again, elsewhere and otherwise: the same bytes.
second="$scratch/another clone"
git clone -q "$first" "$second"
(umask 077 && cd / && TZ=America/St_Johns LC_ALL=C LANG=fr_FR.UTF-8 \
    release "$second" --output "$scratch/out two") > "$scratch/second.out"
if ! cmp -s "$made/SHA256SUMS" "$scratch/out two/marvolasol-$version/SHA256SUMS"; then
    diff "$made/SHA256SUMS" "$scratch/out two/marvolasol-$version/SHA256SUMS" >&2 || true
    fail "made again, the artifacts differ (diffoscope FILE1 FILE2 says where)"
fi
echo "release: refused with changes and without a release; made from two clones in two paths," \
    "with another umask, time zone and locale, the same bytes"
