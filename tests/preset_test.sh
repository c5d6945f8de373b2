#!/usr/bin/env bash
# The CMake presets, in a copy of the checkout: presets that share a build
# folder set every option either sets, so that one configured after the
# other keeps none of the other's (release after suite: no warnings as
# errors, the tests not required; the browser preset after a configure by
# hand with warnings as errors: none); the working preset has a folder of
# its own; and the Windows preset on a new checkout says what it needs and
# leaves nothing that scripts/windows.sh would refuse.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
scratch="$(mktemp -d)"
on_exit 'rm -rf "$scratch"'
checkout="$scratch/a checkout"
mkdir "$checkout"
copy_checkout "$repo" "$checkout"
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

fail() { echo "preset_test.sh: $*" >&2; exit 1; }
preset() {
    (cd "$checkout" && cmake --preset "$1") > "$scratch/log" 2>&1 || fail "cmake --preset $1: $(tail -n 20 "$scratch/log")"
}
# expect FOLDER PRESET NAME=VALUE...: FOLDER's cache, once PRESET has configured it.
expect() {
    local folder="$checkout/$1" preset="$2" pair
    shift 2
    for pair in "$@"; do
        local got
        got="$(sed -n "s/^${pair%%=*}:[A-Z]*=//p" "$folder/CMakeCache.txt")"
        [ "$got" = "${pair#*=}" ] || fail "after --preset $preset, ${pair%%=*} is '$got', not '${pair#*=}'"
    done
}

preset suite
expect build suite MARVOLA_WERROR=ON MARVOLA_TESTS_REQUIRED=ON MARVOLA_SANITIZE=OFF
preset release
expect build release MARVOLA_WERROR=OFF MARVOLA_TESTS_REQUIRED=OFF MARVOLA_SANITIZE=OFF MARVOLA_TESTS=ON
# The working folder is its own: configuring it leaves the release build's
# as it was.
preset dev
expect build-dev dev MARVOLA_WERROR=ON MARVOLA_TESTS_REQUIRED=OFF MARVOLA_SANITIZE=OFF MARVOLA_TESTS=ON
expect build dev MARVOLA_WERROR=OFF MARVOLA_TESTS_REQUIRED=OFF

(cd "$checkout" && cmake --preset browser -DMARVOLA_WERROR=ON) > "$scratch/log" 2>&1 ||
    fail "cmake --preset browser -DMARVOLA_WERROR=ON: $(tail -n 20 "$scratch/log")"
expect build-web "browser -DMARVOLA_WERROR=ON" MARVOLA_WERROR=ON
preset browser
expect build-web browser MARVOLA_WERROR=OFF

if (cd "$checkout" && cmake --preset windows) > "$scratch/log" 2>&1; then
    fail "the Windows preset configured without the libraries scripts/windows.sh makes"
fi
grep -q 'scripts/windows.sh builds them' "$scratch/log" || fail "the Windows preset did not say what it needs: $(tail -n 20 "$scratch/log")"
[ ! -e "$checkout/build-windows/marvolasol-windows" ] || fail "the Windows preset left the folder scripts/windows.sh claims"
echo "presets: release after suite, and browser after a configure by hand, keep none of the earlier options;" \
    "dev keeps to its own folder; the Windows preset says what it needs"
