#!/usr/bin/env bash
# The capture script end to end: a 640 x 480 PNG of the window, an animated
# GIF whose frames differ (the blades turn), a picture written under exactly
# the name given, and bad arguments refused.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
# The script under test dies with this one, however this one ends.
capture() { setpriv --pdeathsig KILL "$repo/scripts/capture.sh" "$@"; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

capture -o "$out/still.png"
[ "$(identify -format '%m %wx%h' "$out/still.png")" = "PNG 640x480" ]
# The top row is sky: blue above, not the clear colour.
[ "$(convert "$out/still.png" -format '%[hex:p{320,2}]' info:)" != "000000" ]

capture --gif 2 -o "$out/turning.gif"
[ "$(identify "$out/turning.gif" | wc -l)" -eq 20 ]
first="$(convert "$out/turning.gif[0]" -coalesce -crop 200x150+220+115 -format '%#' info:)"
last="$(convert "$out/turning.gif[19]" -coalesce -crop 200x150+220+115 -format '%#' info:)"
[ "$first" != "$last" ]

if capture --gif zero -o "$out/bad.gif" 2> "$out/err"; then
    echo "a bad --gif value was accepted" >&2
    exit 1
fi
grep -q 'whole number of seconds' "$out/err"

# The name is the file's, whatever is in it: no frame numbers put in for a
# %d, no format taken from a prefix; what it says it wrote is there.
names="$out/names"
mkdir "$names"
for name in 'a%d.png' 'gif:v2.png'; do
    said="$(cd "$names" && capture -o "$name")"
    [ "$said" = "wrote $names/$name" ] || { echo "for $name it said: $said" >&2; exit 1; }
    [ "$(identify -format '%m %wx%h' - < "$names/$name")" = "PNG 640x480" ]
done
[ "$(ls -A "$names" | sort)" = "$(printf '%s\n' 'a%d.png' 'gif:v2.png')" ] || {
    echo "files other than the two named were written:" >&2
    ls -A "$names" >&2
    exit 1
}
# A GIF is not written under a PNG's name (nor as frames of PNGs beside it).
if (cd "$names" && capture --gif 1 -o turn.png) 2> "$out/err"; then
    echo "a GIF was written under a .png name" >&2
    exit 1
fi
grep -q 'an animated picture is a GIF: give -o a name that ends in .gif' "$out/err"
[ "$(ls -A "$names" | wc -l)" -eq 2 ] || { echo "the refused run wrote files:" >&2; ls -A "$names" >&2; exit 1; }
# A folder of the name given is refused, and nothing is written into it.
mkdir "$names/shot.png"
if (cd "$names" && capture -o shot.png) > "$out/said" 2> "$out/err"; then
    echo "a folder was taken for the picture: $(cat "$out/said")" >&2
    exit 1
fi
[ "$(cat "$out/err")" = "capture.sh: $names/shot.png is a folder; give -o the name of the picture to write" ] || {
    echo "a folder as the output was not refused in one line:" >&2
    cat "$out/err" >&2
    exit 1
}
[ -z "$(ls -A "$names/shot.png")" ] || { echo "the refused run wrote into the folder" >&2; exit 1; }
# TERMs again and again while it grabs a GIF: it ends (143) with what it
# started, writes no picture, and its cleanup, cut short by none of them,
# leaves nothing in its TMPDIR.
mkdir "$out/capture-tmp"
TMPDIR="$out/capture-tmp" setpriv --pdeathsig KILL "$repo/scripts/capture.sh" --gif 10 \
    -o "$out/never.gif" > /dev/null 2>&1 &
capturing=$!
for tries in $(seq 200); do
    [ -n "$(find "$out/capture-tmp" -name 'frame-0002.ppm' 2> /dev/null)" ] && break
    sleep 0.05
done
term_until_ended "$capturing" 0.05
[ "$ENDED_WITH" -eq 143 ] || { echo "TERMed, capture.sh ended with $ENDED_WITH" >&2; exit 1; }
[ ! -e "$out/never.gif" ] || { echo "TERMed, capture.sh wrote a picture" >&2; exit 1; }
expect_nothing_left_in "$out/capture-tmp" "capture.sh, TERMed again and again"
echo "capture: PNG, GIF, exact names, argument checks and repeated TERMs passed"
