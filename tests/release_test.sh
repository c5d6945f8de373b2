#!/usr/bin/env bash
# scripts/release.sh as a maintainer runs it, in a repository made of this
# checkout's files (one commit of them, at the checkout's own time): it
# refuses a tree with changes and a version without its dated release or a
# released changelog entry; it makes every artifact, with a SHA256SUMS that
# checks, each carrying the version; made again from a clone in another
# path (with a space), with another umask, time zone and locale, and later,
# every artifact is the same bytes, and signed, the signature verifies; a
# run stopped meanwhile leaves that release as it was. Each binary artifact
# holds the licence and the notices of the parts in it.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
scratch="$(mktemp -d)"
on_exit 'GNUPGHOME="$scratch/gnupg" gpgconf --kill all 2> /dev/null; rm -rf "$scratch"'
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
package="$(package_version)" # the Debian package's: the version and a Debian revision
# The script under test dies with this one, however this one ends.
release() { setpriv --pdeathsig KILL "$1/scripts/release.sh" "${@:2}"; }

# refused CHECKOUT PATTERN: a release from CHECKOUT fails at once, saying
# why in one line, and makes no folder.
refused() {
    local err status=0
    err="$(release "$1" --output "$scratch/refused" 2>&1 > /dev/null)" || status=$?
    [ "$status" -ne 0 ] || fail "a release was made from $1"
    [ "$(echo "$err" | wc -l)" -eq 1 ] && grep -q "$2" <<< "$err" ||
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
# A release without its date, and a changelog entry not released yet.
undated="$scratch/undated"
git clone -q "$first" "$undated"
sed -i "s/<release version=\"$version\" date=\"[^\"]*\"/<release version=\"$version\" date=\"\"/" \
    "$undated/packaging/org.marvolasol.MarvolaSol.metainfo.xml.in"
commit "$undated" "No date"
refused "$undated" "version $version's release in packaging/org.marvolasol.MarvolaSol.metainfo.xml.in has no date"
unreleased="$scratch/unreleased"
git clone -q "$first" "$unreleased"
sed -i "1s/^marvolasol ($package) [a-z-]*;/marvolasol ($package) UNRELEASED;/" "$unreleased/debian/changelog"
commit "$unreleased" "Not released yet"
refused "$unreleased" "debian/changelog's entry for $version is UNRELEASED"

# Made: the last line names the folder, which holds the artifacts (the
# source tarball also under Debian's name, with the source package), their
# sums, and the two records of Debian's builds.
made="$(release "$first" --output "$scratch/out" | tail -n1)"
[ "$made" = "$scratch/out/marvolasol-$version" ] || fail "the last line is not the folder: $made"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
expected="$(printf '%s\n' .made-by-release.sh SHA256SUMS "marvolasol-$version.tar.gz" \
    "marvolasol_$version.orig.tar.gz" "marvolasol_$package.dsc" "marvolasol_$package.debian.tar.xz" \
    "marvolasol_${package}_$arch.deb" "MarvolaSol-$version-win64.zip" \
    "MarvolaSol-$version-win64.exe" "marvolasol-$version-web.tar.gz" \
    "marvolasol-$version-built-with.txt" "marvolasol_${package}_$arch.buildinfo" \
    "marvolasol_${package}_source.buildinfo" | LC_ALL=C sort)"
[ "$(entries "$made")" = "$expected" ] || fail "the folder holds: $(entries "$made" | tr '\n' ' ')"
(cd "$made" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
[ "$(wc -l < "$made/SHA256SUMS")" -eq 9 ] || fail "SHA256SUMS: $(cat "$made/SHA256SUMS")"
# The source package: the source tarball its upstream tarball, byte for
# byte; unpacked by dpkg-source, the tarball's tree (and quilt's .pc), of
# this version.
cmp -s "$made/marvolasol-$version.tar.gz" "$made/marvolasol_$version.orig.tar.gz" ||
    fail "the upstream tarball is not the source tarball"
(cd "$scratch" && dpkg-source -x "$made/marvolasol_$package.dsc" from-dsc) > /dev/null 2>&1 ||
    fail "dpkg-source cannot unpack the source package"
mkdir "$scratch/from-tarball"
tar -C "$scratch/from-tarball" -xzf "$made/marvolasol-$version.tar.gz"
diff -r -x .pc "$scratch/from-tarball/marvolasol-$version" "$scratch/from-dsc" > /dev/null ||
    fail "the source package unpacks to another tree than the source tarball's"
[ "$(dpkg-parsechangelog -l "$scratch/from-dsc/debian/changelog" -S Version)" = "$package" ] ||
    fail "the source package is not version $package"
grep -q " marvolasol_$package.dsc$" "$made/marvolasol_${package}_source.buildinfo" ||
    fail "the source .buildinfo does not record the .dsc"
# What built them: the commit, the Debian release, the Windows build's GLFW
# and GLEW sources and MinGW-w64, the site's Emscripten; the package's own
# record is Debian's .buildinfo, of the same version.
built_with="$made/marvolasol-$version-built-with.txt"
for said in "commit $(git -C "$first" rev-parse HEAD)" "Debian $(debian_codename)" \
    ' glfw3_' ' glew_' ' g++-mingw-w64-x86-64-posix ' ' mingw-w64-x86-64-dev ' ' emscripten '; do
    grep -qF -- "$said" "$built_with" || fail "the build record does not say '$said': $(cat "$built_with")"
done
# (mingw-w64's source gives the runtime's notices: GLFW and GLEW are what
# is built from sources.)
sed -n '/GLFW and GLEW built from/,/^the notices of/p' "$built_with" > "$scratch/built-from"
sed -n '/^the notices of/,/^with$/p' "$built_with" > "$scratch/notices-from"
! grep -q 'mingw-w64_' "$scratch/built-from" && grep -q ' glfw3_' "$scratch/built-from" &&
    grep -q ' mingw-w64_' "$scratch/notices-from" ||
    fail "the build record names mingw-w64's source among what GLFW and GLEW are built from: $(cat "$built_with")"
grep -qx "Version: $package" "$made/marvolasol_${package}_$arch.buildinfo" &&
    grep -q '^Installed-Build-Depends:' "$made/marvolasol_${package}_$arch.buildinfo" ||
    fail "no .buildinfo of the package's build"
# It lists the files of the build that the release ships, and no other (a
# debug symbols' package it does not ship would make it refused).
listed="$(awk '/^Checksums-Sha256:/ {inside = 1; next} /^[^ ]/ {inside = 0} inside {print $3}' \
    "$made/marvolasol_${package}_$arch.buildinfo" | LC_ALL=C sort)"
[ "$listed" = "marvolasol_${package}_$arch.deb" ] ||
    fail "the .buildinfo lists files the release does not ship: $listed"
# Each carries the version (the Windows files' properties are the Windows
# build's test).
[ "$(dpkg-deb --field "$made/marvolasol_${package}_$arch.deb" Version)" = "$package" ] ||
    fail "the package's version is not $package"
[ "$(tar -tzf "$made/marvolasol-$version.tar.gz" | head -n1)" = "marvolasol-$version/" ] ||
    fail "the source tarball's folder is not marvolasol-$version/"
# (The whole listing read: grep -q would stop at the match, and tar, still
# listing, would end on SIGPIPE, which pipefail takes for a failure.)
tar -tzf "$made/marvolasol-$version-web.tar.gz" | grep -x "marvolasol-$version-web/index.html" > /dev/null ||
    fail "the site tarball has no marvolasol-$version-web/index.html"
tar -xzf "$made/marvolasol-$version-web.tar.gz" -C "$scratch" "marvolasol-$version-web/index.html"
grep -q "MarvolaSol $version" "$scratch/marvolasol-$version-web/index.html" ||
    fail "the page does not name version $version"
grep -q "^project(MarvolaSol VERSION $version " \
    < <(tar -xzf "$made/marvolasol-$version.tar.gz" -O "marvolasol-$version/CMakeLists.txt") ||
    fail "the source tarball is not version $version"

# What a user receives: in each binary artifact, the project's LICENSE and
# the notices of every part packaging/third-party.list names for it, each
# with the copyright file of the package it came from (an installed one's
# whole, as this machine has it; a source package's with its name); the
# page links both; the .deb's copyright file is Debian's for the program.
unpacked="$scratch/unpacked"
mkdir -p "$unpacked/zip" "$unpacked/installer" "$unpacked/site" "$unpacked/deb"
unzip -q "$made/MarvolaSol-$version-win64.zip" -d "$unpacked/zip"
# (7-Zip reads an NSIS installer: its files, at the paths it installs them.
# Debian 12's package calls it 7zz, 13's 7z.)
sevenzip="$(command -v 7zz || command -v 7z)" || fail "7-Zip (7zz or 7z) is not installed"
"$sevenzip" x -y -o"$unpacked/installer" "$made/MarvolaSol-$version-win64.exe" > /dev/null
tar -C "$unpacked/site" -xzf "$made/marvolasol-$version-web.tar.gz"
dpkg-deb -x "$made/marvolasol_${package}_$arch.deb" "$unpacked/deb"
# has_notices ARTIFACT DIR: DIR holds LICENSE.txt and ARTIFACT's notices.
has_notices() {
    local artifact="$1" dir="$2" notices target package what section name
    [ -f "$dir/LICENSE.txt" ] && cmp -s <(tr -d '\r' < "$dir/LICENSE.txt") "$repo/LICENSE" ||
        fail "$dir holds no LICENSE.txt that is the project's"
    [ -f "$dir/THIRD-PARTY-NOTICES.txt" ] || fail "$dir holds no THIRD-PARTY-NOTICES.txt"
    notices="$(tr -d '\r' < "$dir/THIRD-PARTY-NOTICES.txt")"
    while read -r target package what; do
        [ "$target" = "$artifact" ] || continue
        # The part's section: from its name to the next one's rule.
        section="$(awk -v what="$what" '$0 == what {inside = 1; next}
            inside && /^={72}$/ {exit} inside' <<< "$notices")"
        [ -n "$section" ] || fail "$dir: the notices have no section for $what"
        case "$package" in
        source:*)
            # (glfw3's upstream is GLFW.)
            name="${package#source:}"
            grep -qi "^Upstream-Name: *${name%3}" <<< "$section" &&
                grep -q '^License:' <<< "$section" ||
                fail "$dir: no copyright file of ${package#source:} for $what"
            ;;
        *)
            # (Read as the notices are, without carriage returns: nodejs's
            # copyright file has a few.)
            [[ "$section" == *"$(tr -d '\r' < "/usr/share/doc/$package/copyright")"* ]] ||
                fail "$dir: $what's notice is not $package's copyright file"
            ;;
        esac
    done < <(grep -v '^#' "$repo/packaging/third-party.list")
}
has_notices windows "$unpacked/zip/MarvolaSol-$version-win64"
has_notices windows "$unpacked/installer"
has_notices site "$unpacked/site/marvolasol-$version-web"
# What the licences of the parts in each artifact ask its notices to carry,
# read for this table from what the artifact links: GLEW's licence texts
# (glew.h's Khronos one) and glew.c's holder, winpthreads' mutex.c and
# spinlock.c, the licensing text MinGW-w64 writes for programs that link
# its runtime, NSIS's licence (its LZMA decoder's CPL, with its exception)
# in the installer, and Node.js's licence for Emscripten's PATH code.
while IFS='|' read -r artifact text; do
    case "$artifact" in
    windows) dirs=("$unpacked/zip/MarvolaSol-$version-win64" "$unpacked/installer") ;;
    site) dirs=("$unpacked/site/marvolasol-$version-web") ;;
    esac
    for dir in "${dirs[@]}"; do
        grep -qF "$text" < <(tr -d '\r' < "$dir/THIRD-PARTY-NOTICES.txt") ||
            fail "$dir: the notices lack \"$text\""
    done
done << 'TEXTS'
windows|Copyright (c) 2007 The Khronos Group Inc.
windows|Nigel Stewart
windows|Copyright (c) 2015 Intel Corporation
windows|MinGW-w64 runtime licensing
windows|Common Public License
windows|Igor Pavlov and Amir Szekely
site|Joyent, Inc. and other Node contributors
TEXTS
for file in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    grep -q "<a href=\"$file\">" "$unpacked/site/marvolasol-$version-web/index.html" ||
        fail "the page does not link $file"
done
copyright="$unpacked/deb/usr/share/doc/marvolasol/copyright"
grep -q '^License: Expat' "$copyright" && grep -q 'The MarvolaSol developers' "$copyright" ||
    fail "the package's copyright file does not hold the program's licence"

# The package built again, by package.sh, under a translated locale as a
# German user has it (a real one, made here by localedef: LANG, and no
# LC_ALL): the release's bytes. (Under it appstreamcli, whose version the
# build reads, says its words in German.)
mkdir "$scratch/locales"
localedef -i de_DE -f UTF-8 "$scratch/locales/de_DE.UTF-8" 2> /dev/null ||
    fail "localedef could not make de_DE.UTF-8 (the locales package missing?)"
german=(env -u LC_ALL -u LANGUAGE LOCPATH="$scratch/locales" LANG=de_DE.UTF-8)
[ "$("${german[@]}" appstreamcli --version)" != "$(LC_ALL=C appstreamcli --version)" ] ||
    fail "appstreamcli says the same under de_DE.UTF-8: the case would prove nothing"
"${german[@]}" DEB_BUILD_OPTIONS=noautodbgsym "$first/scripts/package.sh" \
    --output "$scratch/german" > "$scratch/german.out" 2>&1 ||
    fail "package.sh failed under de_DE.UTF-8: $(tail -n 20 "$scratch/german.out")"
if ! cmp -s "$scratch/german/marvolasol-package/marvolasol_${package}_$arch.deb" \
    "$made/marvolasol_${package}_$arch.deb"; then
    ! command -v diffoscope > /dev/null ||
        diffoscope "$scratch/german/marvolasol-package/marvolasol_${package}_$arch.deb" \
            "$made/marvolasol_${package}_$arch.deb" 2>&1 | head -n 40 >&2
    fail "built under LANG=de_DE.UTF-8, the package differs from the release's"
fi

# Again, elsewhere and otherwise, and signed with a key made for the test
# in a keyring of its own: the same bytes, and a signature that a user
# holding only the public key the release carries verifies, the key's
# fingerprint named in it. The keyring holds, listed before that key, the
# one it replaced under the same user id, expired (a key's rotation), and
# a public key only whose user id holds the name signed by (a look-alike):
# the release ships the key that made the signature, not the first that
# the name matches.
export GNUPGHOME="$scratch/gnupg"
mkdir -m 700 "$GNUPGHOME" "$scratch/look-alike"
gpg --batch --quiet --passphrase '' --faked-system-time 20200101T000000 \
    --quick-gen-key "Release test <release@example.org>" ed25519 sign 1d 2> /dev/null
GNUPGHOME="$scratch/look-alike" gpg --batch --quiet --passphrase '' \
    --quick-gen-key "Not the release <release@example.org.invalid>" ed25519 sign never 2> /dev/null
GNUPGHOME="$scratch/look-alike" gpg --batch --export > "$scratch/look-alike.gpg"
GNUPGHOME="$scratch/look-alike" gpgconf --kill all
gpg --batch --quiet --import "$scratch/look-alike.gpg" 2> /dev/null
fingerprint="$(gpg --batch --yes --status-fd 1 --passphrase '' --quick-gen-key \
    "Release test <release@example.org>" ed25519 sign never 2> /dev/null |
    awk '$2 == "KEY_CREATED" {print $4}')"
[ "$(gpg --batch --with-colons --fingerprint release@example.org | grep -c '^fpr')" -eq 3 ] ||
    fail "the test's keyring does not hold its three keys"
second="$scratch/another clone"
git clone -q "$first" "$second"
(umask 077 && cd / && TZ=America/St_Johns LC_ALL=C LANG=fr_FR.UTF-8 \
    release "$second" --output "$scratch/out two" --sign release@example.org) > "$scratch/second.out"
signed="$scratch/out two/marvolasol-$version"
if ! cmp -s "$made/SHA256SUMS" "$signed/SHA256SUMS"; then
    diff "$made/SHA256SUMS" "$signed/SHA256SUMS" >&2 || true
    fail "made again, the artifacts differ (diffoscope FILE1 FILE2 says where)"
fi
[ "$(entries "$signed")" = "$(printf '%s\n' $expected SHA256SUMS.asc SIGNING-KEY.asc | LC_ALL=C sort)" ] ||
    fail "the signed folder holds: $(entries "$signed" | tr '\n' ' ')"
[ "$(head -n1 "$signed/SHA256SUMS.asc")" = '-----BEGIN PGP SIGNATURE-----' ] ||
    fail "SHA256SUMS.asc is no armored signature"
gpgconf --kill all
grep -qx "Comment: Fingerprint: $fingerprint" "$signed/SIGNING-KEY.asc" ||
    fail "SIGNING-KEY.asc does not name the fingerprint $fingerprint"
grep -q "signed by the key $fingerprint" "$scratch/second.out" ||
    fail "the run did not say the key's fingerprint: $(cat "$scratch/second.out")"
user="$scratch/user gnupg"
mkdir -m 700 "$user"
GNUPGHOME="$user" gpg --batch --quiet --import "$signed/SIGNING-KEY.asc" 2> /dev/null
[ "$(GNUPGHOME="$user" gpg --batch --with-colons --fingerprint | awk -F: '$1 == "fpr" && !found++ {print $10}')" = "$fingerprint" ] ||
    fail "SIGNING-KEY.asc holds another key than the signer's"
grep -q '^\[GNUPG:\] GOODSIG ' < <(GNUPGHOME="$user" gpg --batch --status-fd 1 --verify \
    "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS" 2> /dev/null) || fail "the signature does not verify"
(cd "$signed" && sha256sum --check --quiet SHA256SUMS) || fail "the signed SHA256SUMS does not check"
echo "tampered" >> "$scratch/SHA256SUMS.tampered"
cat "$signed/SHA256SUMS" >> "$scratch/SHA256SUMS.tampered"
! GNUPGHOME="$user" gpg --batch --verify "$signed/SHA256SUMS.asc" "$scratch/SHA256SUMS.tampered" \
    2> /dev/null || fail "the signature verifies a changed SHA256SUMS"
GNUPGHOME="$user" gpgconf --kill all

# A run over that release stopped with Ctrl-C while it builds (the INT to
# its whole process group, as a terminal sends it): the last release stays
# as it was, every file of it, and nothing of the run goes on.
before="$(cd "$signed" && sha256sum -- * .made-by-release.sh)"
set -m
release "$second" --output "$scratch/out two" --sign release@example.org > "$scratch/third.out" 2>&1 &
third=$!
set +m
for _ in $(seq 600); do
    grep -q '^== the Debian package' "$scratch/third.out" && break
    sleep 0.1
done
sleep 2
kill -INT -- "-$third"
status=0
wait "$third" || status=$?
[ "$status" -ne 0 ] || fail "a run stopped with Ctrl-C ended with status 0"
[ "$(cd "$signed" && sha256sum -- * .made-by-release.sh)" = "$before" ] ||
    fail "a run stopped with Ctrl-C changed the last release: $(entries "$signed" | tr '\n' ' ')"
left="$(processes_in "$second")"
[ -z "$left" ] || fail "processes of the stopped run go on: $left"
gpgconf --kill all
echo "release: refused with changes, without a release, a date or a released changelog entry;" \
    "the source package its source tarball's; the package built under a German locale the same;" \
    "made from two clones in two paths, with another umask, time zone and locale, the same bytes;" \
    "signed, verified with the public key alone; stopped, the last release kept whole"
