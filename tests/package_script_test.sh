#!/usr/bin/env bash
# The package script as users run it, and the fixture the package tests use:
# it builds into a folder of its own inside the output directory, twice,
# and leaves whatever else is there as it was; it refuses a folder of that
# name that it did not make.
#
#   tests/package_script_test.sh DIR    (DIR is this test's own: made afresh)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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
before="$(cd "$out" && find . -type f -exec sha256sum {} + | sort)"

for run in 1 2; do
    deb="$(package --output "$out" | tail -n1)"
    [ "$deb" = "$out/marvolasol-package/$(basename "$deb")" ] || {
        echo "run $run: the package is not in the script's own folder: $deb" >&2
        exit 1
    }
    [ -f "$deb" ]
    after="$(cd "$out" && find . -path ./marvolasol-package -prune -o -type f -exec sha256sum {} + | sort)"
    [ "$after" = "$before" ] || {
        echo "run $run changed the user's files:" >&2
        diff <(echo "$before") <(echo "$after") >&2
        exit 1
    }
done

# A folder of that name that is somebody else's is refused, and kept.
mkdir "$scratch/marvolasol-package"
echo "mine" > "$scratch/marvolasol-package/mine.txt"
if package --output "$scratch" > /dev/null 2> "$scratch/err"; then
    echo "a foreign marvolasol-package folder was built into" >&2
    exit 1
fi
grep -q 'was not made by this script' "$scratch/err"
[ "$(cat "$scratch/marvolasol-package/mine.txt")" = mine ]
[ "$(ls -A "$scratch/marvolasol-package")" = mine.txt ]
echo "package: built twice beside the user's files, which stayed; a foreign folder refused"
