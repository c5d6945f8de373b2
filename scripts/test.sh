#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole
# suite under CTest: unit, GL, end-to-end and static checks. Every test that
# needs X starts its own Xvfb, so no display is needed from the caller.
#
#   scripts/test.sh [--packages-only]
#
# --packages-only installs what the suite needs and stops there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
case "${1:-}" in
"" | --packages-only) ;;
-h | --help) usage ;;
*) echo "test.sh: unknown argument '$1'" >&2; usage ;;
esac

ensure_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
    "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
[ "${1:-}" != --packages-only ] || exit 0

jobs="$(nproc)"

# run_suite DIR [CTEST ARGS...]: the suite built in DIR, with a TMPDIR of its
# own that every test's scratch files and its children's go into. A passing
# run must leave it empty; a failing one leaves it for inspection.
run_suite() {
    local dir="$1"
    shift
    local scratch
    scratch="$(mktemp -d)"
    if ! TMPDIR="$scratch" ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" \
        --timeout 600 --no-tests=error "$@"; then
        echo "test.sh: the failed tests' scratch files are in $scratch" >&2
        return 1
    fi
    if [ -n "$(ls -A "$scratch")" ]; then
        echo "test.sh: the passing run left files in its TMPDIR, $scratch:" >&2
        ls -A "$scratch" >&2
        return 1
    fi
    rmdir "$scratch"
}

# Every option is given, so that a build directory left by a run with other
# options (run.sh, a sanitizer or debug build by hand) is brought back.
build "$REPO/build" -DCMAKE_BUILD_TYPE=Release -DMARVOLA_WERROR=ON -DMARVOLA_TESTS=ON \
    -DMARVOLA_TESTS_REQUIRED=ON -DMARVOLA_SANITIZE=OFF
# The browser version, which the browser tests load.
build_site -DMARVOLA_WERROR=ON
run_suite "$REPO/build"

# The same suite again with AddressSanitizer and UndefinedBehaviorSanitizer
# in the program and the tests; any report fails its test. LeakSanitizer is
# off: Mesa's DRI driver is unloaded before exit, so what it leaves behind is
# reported against an unknown module and cannot be told apart from, or
# suppressed as, the driver's. The program's own heap buffers are checked for
# leaks by valgrind in the memcheck test instead. The trace tests are left
# out (label x11-trace): apitrace's preloaded tracer and the ASan runtime cannot
# both come first.
# The sanitizer build holds only the program and the tests that run it: the
# browser, harness, static and script checks run once, above.
echo "== sanitizer build =="
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build "$REPO/build-asan" -DCMAKE_BUILD_TYPE=Release -DMARVOLA_SANITIZE=ON -DMARVOLA_WERROR=ON \
    -DMARVOLA_TESTS=ON -DMARVOLA_TESTS_REQUIRED=ON
run_suite "$REPO/build-asan" --label-exclude x11-trace
