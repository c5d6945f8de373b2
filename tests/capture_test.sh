#!/usr/bin/env bash
# The capture script end to end: a 640 x 480 PNG of the window, an animated
# GIF whose frames differ (the blades turn), and a bad argument refused.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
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
echo "capture: PNG, GIF and argument checks passed"
