#!/usr/bin/env bash
# The page at rest: what headless Chromium spends of a core on the site
# with the blades still, against about:blank, the two alternating; and the
# difference, the still page's own cost.
#
#   scripts/bench-web-rest.sh [ROUNDS] [SECONDS] [SITE]
#
# (default 3 rounds of 10 s each; SITE, a built site's folder, defaults to
# build-web/site, built first)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rounds="${1:-3}"
seconds="${2:-10}"
site="${3:-}"
[[ "$rounds" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
if [ -n "$site" ] && [ ! -f "$site/index.html" ]; then
    echo "bench-web-rest.sh: $site holds no built site (no index.html)" >&2
    exit 2
fi
ensure_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if [ -z "$site" ]; then
    build_site > /dev/null 2>&1 || { echo "bench-web-rest.sh: the site does not build" >&2; exit 1; }
    site="$REPO/build-web/site"
fi
build_targets page_rest_bench > /dev/null

echo "machine: $(nproc) cores; $(chromium --version 2>/dev/null)"
"$REPO/build/tests/page_rest_bench" "$rounds" "$seconds" "$(realpath -- "$site")"
