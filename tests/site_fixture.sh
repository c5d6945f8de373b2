#!/usr/bin/env bash
# The fixture of the tests that load the page: the browser version built
# into build-web/site/, with warnings as errors, as scripts/web.sh builds it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
build_site browser-suite
