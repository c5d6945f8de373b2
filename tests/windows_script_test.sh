#!/usr/bin/env bash
# The Windows script as users run it, and the fixture the Windows tests use:
# it builds into a folder of its own inside the output directory, twice (the
# second time with the libraries it made the first), prints the zip's and
# the installer's paths as its last two lines, and leaves whatever else is
# in the output directory as it was; it refuses a folder of that name that
# it did not make.
#
#   tests/windows_script_test.sh DIR    (DIR is this test's own: made afresh)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:?usage: windows_script_test.sh DIR}"
# The script under test dies with this one, however this one ends.
windows() { setpriv --pdeathsig KILL "$repo/scripts/windows.sh" "$@"; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

rm -rf "$out"
mkdir -p "$out"
echo "a user's notes" > "$out/notes.txt"
before="$(cd "$out" && find . -type f -exec sha256sum {} + | sort)"

folder="$out/marvolasol-windows/build"
for run in 1 2; do
    windows --output "$out" > "$scratch/out"
    last_two="$(tail -n2 "$scratch/out")"
    want="$(printf '%s\n%s' "$folder/MarvolaSol-"*"-win64.zip" "$folder/MarvolaSol-"*"-win64.exe")"
    [ "$last_two" = "$want" ] || {
        echo "run $run: the last two lines are not the zip's and the installer's paths:" >&2
        cat "$scratch/out" >&2
        exit 1
    }
    after="$(cd "$out" && find . -path ./marvolasol-windows -prune -o -type f -exec sha256sum {} + | sort)"
    [ "$after" = "$before" ] || {
        echo "run $run changed the user's files:" >&2
        diff <(echo "$before") <(echo "$after") >&2
        exit 1
    }
done

mkdir "$scratch/marvolasol-windows"
echo "mine" > "$scratch/marvolasol-windows/mine.txt"
if windows --output "$scratch" > /dev/null 2> "$scratch/err"; then
    echo "a foreign marvolasol-windows folder was built into" >&2
    exit 1
fi
grep -q 'was not made by this script' "$scratch/err"
[ "$(ls -A "$scratch/marvolasol-windows")" = mine.txt ]
echo "windows: built twice beside the user's file, which stayed; a foreign folder refused"
