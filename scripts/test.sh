#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole
# suite under CTest: unit, GL, end-to-end and static checks. Every test that
# needs X starts its own Xvfb, so no display is needed from the caller.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs="$(nproc)"
build "$REPO/build" -DMARVOLA_WERROR=ON
ctest --test-dir "$REPO/build" --output-on-failure --parallel "$jobs" --timeout 600
