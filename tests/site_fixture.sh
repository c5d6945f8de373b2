#!/usr/bin/env bash
# The fixture of the tests that load the page: the browser version built
# into build-web/site/, as scripts/web.sh builds it (the same preset, so
# that either keeps the other's build); its compiler warnings fail it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
build_site > "$log" 2>&1 || { cat "$log"; exit 1; }
cat "$log"
"$REPO/scripts/check-static.sh" browser-warnings "$REPO/build-web"
