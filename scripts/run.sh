#!/usr/bin/env bash
# Installs what is missing, builds MarvolaSol and starts it from the build
# directory, where "../trans.vert" and "../trans.frag" are the repository's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
build_targets MarvolaSol
cd "$REPO/build"
exec ./MarvolaSol "$@"
