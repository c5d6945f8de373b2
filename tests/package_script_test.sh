#!/usr/bin/env bash
# The package script as users run it, and the fixture the package tests use:
# it builds into a folder of its own inside the output directory, twice,
# and leaves whatever else is there as it was; it refuses a folder of that
# name that it did not make.
#
#   tests/package_script_test.sh DIR    (DIR is this test's own: made afresh)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
out="${1:?usage: package_script_test.sh DIR}"
# The script under test dies with this one, however this one ends.
package() { setpriv --pdeathsig KILL "$repo/scripts/package.sh" "$@"; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A user's own files in the output directory: one beside, one below, one
# that looks like a package.
rm -rf "$out"
mkdir -p "$out/keep"
echo "a user's notes" > "$out/notes.txt"
echo "not ours" > "$out/keep/marvolasol_0.9_amd64.deb"
before="$(user_files "$out" marvolasol-package)"

for run in 1 2; do
    deb="$(package --output "$out" | tail -n1)"
    [ "$deb" = "$out/marvolasol-package/$(basename "$deb")" ] || {
        echo "run $run: the package is not in the script's own folder: $deb" >&2
        exit 1
    }
    [ -f "$deb" ]
    expect_unchanged "$before" "$(user_files "$out" marvolasol-package)" "run $run"
done

# A folder of that name that is somebody else's is refused, and kept.
expect_foreign_folder_refused "$scratch" marvolasol-package package
echo "package: built twice beside the user's files, which stayed; a foreign folder refused"
