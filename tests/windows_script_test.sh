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
source "$repo/tests/output_folder_checks.sh"
out="${1:?usage: windows_script_test.sh DIR}"
# The script under test dies with this one, however this one ends.
windows() { setpriv --pdeathsig KILL "$repo/scripts/windows.sh" "$@"; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

rm -rf "$out"
mkdir -p "$out"
echo "a user's notes" > "$out/notes.txt"
before="$(user_files "$out" marvolasol-windows)"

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
    expect_unchanged "$before" "$(user_files "$out" marvolasol-windows)" "run $run"
done

expect_foreign_folder_refused "$scratch" marvolasol-windows windows
echo "windows: built twice beside the user's file, which stayed; a foreign folder refused"
