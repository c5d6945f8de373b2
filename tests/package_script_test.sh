#!/usr/bin/env bash
# The package script as users run it, and the fixture the package tests use.
# From a checkout (a copy of this one, with git) and with --output . it
# builds into a folder of its own inside the tree, twice, and leaves
# whatever else is there as it was: beside that folder and inside it; its
# folder never lands in its own source copy. It refuses a folder of that
# name that it did not make, and a tree that lacks a file git tracks
# (naming it). A TERM mid-build ends the whole build with the script,
# leaving nothing in its TMPDIR, and a second run is refused while the
# first one works in the folder.
#
#   tests/package_script_test.sh DIR    (DIR is this test's own: made afresh)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
out="${1:?usage: package_script_test.sh DIR}"
scratch="$(mktemp -d)"
first=""
trap '[ -z "$first" ] || kill -KILL "$first" 2> /dev/null; rm -rf "$scratch"' EXIT
version="$(sed -n 's/^project(MarvolaSol VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")"
package="$(sed -n '1s/^marvolasol (\([^)]*\)).*/\1/p' "$repo/debian/changelog")"

# The checkout: this one's files as they are on disk, in a git tree of its
# own, whose script is the one run.
rm -rf "$out"
mkdir -p "$out"
copy_checkout "$repo" "$out"
git -C "$out" init -q
git -C "$out" add -A
# The script under test dies with this one, however this one ends.
package() { (cd "$out" && exec setpriv --pdeathsig KILL scripts/package.sh "$@"); }
folder="$out/marvolasol-package"

# A file git tracks, missing: named, and nothing built.
mv "$out/trans.frag" "$scratch/trans.frag"
if package --output . > "$scratch/out" 2> "$scratch/err"; then
    echo "a tree without trans.frag was packaged" >&2
    exit 1
fi
grep -q '^  trans.frag$' "$scratch/err" || { cat "$scratch/err" >&2; exit 1; }
mv "$scratch/trans.frag" "$out/trans.frag"

# TERM mid-build: the script and everything it started end; no .deb comes.
# (Not through the function: $! must be the script itself.)
mkdir "$scratch/first-tmp"
(cd "$out" && TMPDIR="$scratch/first-tmp" exec setpriv --pdeathsig KILL scripts/package.sh --output .) \
    > "$scratch/first.out" 2>&1 &
first=$!
expect_build_ends_with_its_script "$first" "$folder" "$folder/build.log" \
    'dpkg-buildpackage: info: source package' package \
    --output .
first=""
expect_nothing_left_in "$scratch/first-tmp" "the TERMed build"
[ -z "$(find "$folder" -name '*.deb')" ] || { echo "a .deb was made after the TERM" >&2; exit 1; }

# A user's own files in the tree: one beside, one below, one that looks
# like a package; after the first run, two in the script's folder that
# look like what it makes.
mkdir -p "$out/keep"
echo "a user's notes" > "$out/notes.txt"
echo "not ours" > "$out/keep/marvolasol_0.9_amd64.deb"
before="$(user_files "$out" marvolasol-package)"
for run in 1 2; do
    deb="$(package --output . | tail -n1)"
    [ "$deb" = "$folder/$(basename "$deb")" ] || {
        echo "run $run: the package is not in the script's own folder: $deb" >&2
        exit 1
    }
    [ -f "$deb" ]
    expect_unchanged "$before" "$(user_files "$out" marvolasol-package)" "run $run"
    if [ "$run" = 1 ]; then
        mkdir "$folder/marvolasol-$version-my-patches"
        echo "a fix" > "$folder/marvolasol-$version-my-patches/fix.diff"
        echo "an old one of mine" > "$folder/marvolasol_0.9.0_amd64.deb"
        mine="$(cd "$folder" && sha256sum "marvolasol-$version-my-patches/fix.diff" \
            marvolasol_0.9.0_amd64.deb)"
    fi
done
[ "$(cd "$folder" && sha256sum "marvolasol-$version-my-patches/fix.diff" \
    marvolasol_0.9.0_amd64.deb)" = "$mine" ] || { echo "run 2 changed the user's files in its folder" >&2; exit 1; }
# Everything else in the folder is what the last run says it made, the
# debug symbols' package among it.
mark="$folder/.made-by-package.sh"
grep -qx "marvolasol-dbgsym_${package}_$(dpkg-architecture -qDEB_HOST_ARCH).deb" "$mark" || {
    echo "the debug symbols' package is not among what the run made:" >&2
    cat "$mark" >&2
    exit 1
}
unknown="$(cd "$folder" && ls -A | grep -vxF -e "${mark##*/}" -e "marvolasol-$version-my-patches" \
    -e marvolasol_0.9.0_amd64.deb -f "$mark" || true)"
[ -z "$unknown" ] || { echo "in the folder, made by no run it knows of: $unknown" >&2; exit 1; }
[ ! -e "$folder/marvolasol-$version/marvolasol-package" ] || {
    echo "the script's folder landed in its own source copy" >&2
    exit 1
}

# A folder of that name that is somebody else's is refused, and kept.
expect_foreign_folder_refused "$scratch" marvolasol-package package
echo "package: a missing file named; a TERM ended the build; built twice with --output ." \
    "beside the user's files, which stayed; a foreign folder refused"
