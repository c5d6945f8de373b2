#!/usr/bin/env bash
# Runs MarvolaSol in a private virtual X server and writes a picture of its
# window, without any screen.
#
#   scripts/capture.sh [-o FILE.png]               the first frame, blades at rest
#   scripts/capture.sh --gif SECONDS [-o FILE.gif] the blades turning, 10 frames a second
#
# It builds the program first if build/MarvolaSol is missing. Whatever it
# started (the X server, the program) is stopped when it ends, also on Ctrl-C.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=""
output=""
while [ $# -gt 0 ]; do
    case "$1" in
    --gif) seconds="${2:?--gif needs a number of seconds}"; shift 2 ;;
    -o) output="${2:?-o needs a file name}"; shift 2 ;;
    -h | --help) usage ;;
    *) echo "capture.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 1 && "$seconds" -le 60 ]]; then
    echo "capture.sh: --gif takes a whole number of seconds from 1 to 60" >&2
    exit 2
fi
[ -n "$output" ] || output="$PWD/windmill.$([ -n "$seconds" ] && echo gif || echo png)"
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac

# Tools it runs, and the Debian package of each.
declare -A needs=([Xvfb]=xvfb [xdotool]=xdotool [import]=imagemagick [convert]=imagemagick)
missing=()
for tool in "${!needs[@]}"; do
    command -v "$tool" > /dev/null || missing+=("${needs[$tool]}")
done
if [ ${#missing[@]} -gt 0 ]; then
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    echo "capture.sh: missing tools; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
if [ ! -x "$REPO/build/MarvolaSol" ]; then
    ensure_packages "${BUILD_PACKAGES[@]}"
    build_targets MarvolaSol > /dev/null
fi

work="$(mktemp -d)"
XVFB_PID=""
program_pid=""
trap 'stop_pid "$program_pid"; stop_pid "$XVFB_PID"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
start_xvfb "$work"

(cd "$REPO/build" && exec "${TIED[@]}" ./MarvolaSol > "$work/program.out" 2> "$work/program.err") &
program_pid=$!
if ! window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Marvola 2022$' | head -n1)"; then
    echo "capture.sh: the program opened no window:" >&2
    cat "$work/program.err" >&2
    exit 1
fi
sleep 0.5 # a few frames in
# Keys go in through XTest, like a real keyboard; with no window manager the
# window under the pointer has the focus.
xdotool mousemove --window "$window" 320 240

if [ -z "$seconds" ]; then
    import -window "$window" "$output"
else
    xdotool key space
    frames=$((seconds * 10))
    for i in $(seq -w 1 "$frames"); do
        import -window "$window" "$work/frame-$i.png"
        sleep 0.1
    done
    convert -delay 10 -loop 0 "$work"/frame-*.png "$output"
fi
xdotool key Escape
wait "$program_pid" || true
program_pid=""
echo "wrote $output"
