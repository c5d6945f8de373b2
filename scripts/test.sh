#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole
# suite under CTest: unit, GL, end-to-end and static checks. Every test that
# needs X starts its own Xvfb, so no display is needed from the caller.
#
#   scripts/test.sh [--packages-only | --desktops | --debian]
#
# --packages-only installs what the suite needs and stops there.
# --desktops runs the desktops' stage instead (label desktops: the program
# on sway, GNOME's mutter, KDE Plasma's KWin and Xfce's xfwm4), and --debian
# the Debian QA stage (label debian: the package built by sbuild, checked
# by lintian, tested by autopkgtest and piuparts in clean roots of Debian 12
# and 13, built twice by reprotest), which the suite leaves out: on a small
# machine they and the suite together take longer than a test command
# should. CI runs all three.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
case "${1:-}" in
"" | --packages-only | --desktops | --debian) ;;
-h | --help) usage ;;
*) echo "test.sh: unknown argument '$1'" >&2; usage ;;
esac

apt_lists
test_packages
ensure_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
    "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEBIAN_QA_PACKAGES[@]}"
ensure_wine
[ "${1:-}" != --packages-only ] || exit 0

# One test more at a time than there are cores: most tests spend much of
# their time waiting (on a program's frames, a browser, a clock) and hold
# their slot while they do; the programs they run are niced below the rest.
jobs="$(($(nproc) + 1))"

# say_skipped REPORT: each test that did not run here (what it needs is not
# on this machine: Wine on a release without it, a browser engine's
# driver), with the line it gave why, from ctest's JUnit report.
say_skipped() {
    python3 - "$1" << 'EOF'
import sys
import xml.etree.ElementTree as tree

for case in tree.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is None:
        continue
    output = (case.findtext("system-out") or "").splitlines()
    said = [line for i, line in enumerate(output) if i > 0 and output[i - 1].endswith(": Skipped")]
    why = said[0] if said else next((line for line in reversed(output) if line.strip()), "")
    print(f"test.sh: not run here: {case.get('name')}: {why.strip()}")
EOF
}

# run_suite PRESET: the suite of a test preset, with a TMPDIR of its own
# that every test's scratch files and its children's go into. A passing run
# must leave it empty; a failing one leaves it for inspection. The tests
# that did not run are named, each with why.
run_suite() {
    local scratch report status=0
    scratch="$(mktemp -d)"
    report="$(mktemp)"
    (cd "$REPO" && TMPDIR="$scratch" ctest --preset "$1" --parallel "$jobs" --output-junit "$report") ||
        status=$?
    [ ! -s "$report" ] || say_skipped "$report"
    rm -f "$report"
    if [ "$status" -ne 0 ]; then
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

# The presets give every option, so that a build directory left by a run
# with other options (run.sh, a debug build by hand) is brought back. The
# browser version, which the browser tests load, is their fixture.
build suite
case "${1:-}" in
--desktops) run_suite desktops; exit 0 ;;
--debian) run_suite debian; exit 0 ;;
esac

# The second stage: the same suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer in the program and the tests; any report fails
# its test. LeakSanitizer is off: Mesa's DRI driver is unloaded before exit,
# so what it leaves behind is reported against an unknown module and cannot
# be told apart from, or suppressed as, the driver's. The program's own heap
# buffers are checked for leaks by valgrind in the memcheck test instead.
# The trace tests are left out (the preset leaves out label x11-trace):
# apitrace's preloaded tracer and the ASan runtime cannot both come first.
# The sanitizer build holds only the program and the tests that run it: the
# browser, harness, static and script checks run once, in the first stage.
sanitizer_env=(ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# Its build is made while the first stage runs, at the lowest priority:
# much of the first stage waits (on a program's frames, a browser, a clock),
# and the build takes that idle time rather than adding its own after it.
# It stays in this session (with a new one, the kernel's autogroups would
# give it a fair share beside the suite whatever its niceness), in a
# process group of its own, which this script ends as it exits.
sanitizer_log="$(mktemp)"
on_exit 'end_groups; rm -f "$sanitizer_log"'
tag_the_tree
set -m
nice -n 19 "${TIED[@]}" env "${sanitizer_env[@]}" "$BASH" -c \
    'source "$1/scripts/common.sh" && build sanitizers' sanitizer-build "$REPO" \
    < /dev/null > "$sanitizer_log" 2>&1 &
sanitizer_build=$!
set +m
group_started "$sanitizer_build"

run_suite suite

echo "== sanitizer build (made while the first stage ran) =="
status=0
if process_working "$sanitizer_build"; then
    # Not done yet: what is left is made at the ordinary priority. On a
    # machine busy with other work, the lowest one leaves it a few per cent
    # of a core, for hours. Ended where it is and made again, which keeps
    # what it has compiled (make removes an object it was stopped in the
    # middle of).
    echo "(the rest of it now, at the ordinary priority)"
    end_process_groups "$sanitizer_build"
    forget_group "$sanitizer_build"
    wait "$sanitizer_build" 2> /dev/null || true
    env "${sanitizer_env[@]}" "$BASH" -c 'source "$1/scripts/common.sh" && build sanitizers' \
        sanitizer-build "$REPO" < /dev/null >> "$sanitizer_log" 2>&1 || status=$?
else
    # (Forgotten before its leader is reaped, whose number is free from
    # then on: a signal meanwhile ends it as it carries this script's tag.)
    forget_group "$sanitizer_build"
    wait "$sanitizer_build" || status=$?
fi
if [ "$status" -ne 0 ]; then
    tail -n 60 "$sanitizer_log" >&2
    echo "test.sh: the sanitizer build failed" >&2
    exit 1
fi
grep -v '^\[ *[0-9]*%\]' "$sanitizer_log" || true
export "${sanitizer_env[@]}"
run_suite sanitizers
