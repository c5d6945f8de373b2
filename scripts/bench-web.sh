#!/usr/bin/env bash
# The browser benchmark: MarvolaSol's page beside two WebGL 2 baseline pages
# built the same way (clear only; the same picture in one draw), in headless
# Chromium with the frame rate unlocked; then the site's size.
#
#   scripts/bench-web.sh [ROUNDS] [SECONDS] [RATIO] [CPU_SLOWDOWN]
#
# (default 5 rounds of 3 s, at a device pixel ratio of 1, the CPU at full
# speed; 3 and 4 measure a dense phone screen and a slow phone's CPU)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rounds="${1:-5}"
seconds="${2:-3}"
ratio="${3:-1}"
slowdown="${4:-1}"
ensure_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build_site > /dev/null 2>&1 || { echo "bench-web.sh: the site does not build" >&2; exit 1; }
build_targets web_bench > /dev/null

echo "machine: $(nproc) cores; $(chromium --version 2>/dev/null)"
"$REPO/build/tests/web_bench" "$rounds" "$seconds" "$REPO/build-web" "$ratio" "$slowdown"

site="$REPO/build-web/site"
bytes() { wc -c < "$1"; }
gzipped() { gzip -9 -c "$1" | wc -c; }
echo
printf '%-24s %10s %10s\n' "site file" "bytes" "gzip -9"
total=0
total_gz=0
for file in "$site"/*; do
    printf '%-24s %10d %10d\n' "${file##*/}" "$(bytes "$file")" "$(gzipped "$file")"
    total=$((total + $(bytes "$file")))
    total_gz=$((total_gz + $(gzipped "$file")))
done
printf '%-24s %10d %10d\n' "whole site" "$total" "$total_gz"
program=$(($(bytes "$site/MarvolaSol.wasm") + $(bytes "$site/MarvolaSol.js")))
app=$((program + $(bytes "$site/sw.js") + $(bytes "$site/manifest.webmanifest")))
echo "summary: .wasm + .js $program bytes raw ($((program / 1024)) KiB);" \
    "with the service worker and the manifest $app bytes ($((app / 1024)) KiB)"
