#!/usr/bin/env bash
# Soak: runs MarvolaSol with the blades turning on a private Xvfb and prints
# its resident memory once a minute, to show it stays flat.
#
#   scripts/soak.sh [MINUTES]      (default 10)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

minutes="${1:-10}"
[[ "$minutes" =~ ^[0-9]+$ && "$minutes" -ge 1 ]] || { echo "usage: $0 [MINUTES]" >&2; exit 2; }
for tool in Xvfb xdotool; do
    command -v "$tool" > /dev/null || { echo "soak.sh: needs $tool (xvfb, xdotool)" >&2; exit 1; }
done
[ -x "$REPO/build/MarvolaSol" ] || build_targets MarvolaSol > /dev/null

work="$(mktemp -d)"
XVFB_PID=""
program_pid=""
on_exit 'stop_pid "$program_pid"; stop_pid "$XVFB_PID"; rm -rf "$work"'
start_xvfb "$work"

(cd "$REPO/build" && exec "${TIED[@]}" ./MarvolaSol > /dev/null 2> "$work/err") &
program_pid=$!
window="$(timeout 20 xdotool search --sync --onlyvisible --name '^Marvola 2022$' | head -n1)"
xdotool mousemove --window "$window" 320 240 key space

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$program_pid/status"; }
echo "minute  VmRSS (KiB)"
printf '%6d  %s\n' 0 "$(rss)"
for minute in $(seq 1 "$minutes"); do
    sleep 60
    kill -0 "$program_pid" 2> /dev/null || { echo "soak.sh: the program ended early" >&2; exit 1; }
    printf '%6d  %s\n' "$minute" "$(rss)"
done
echo "peak (VmHWM): $(awk '/^VmHWM:/ {print $2}' "/proc/$program_pid/status") KiB"
xdotool key Escape
wait "$program_pid"
program_pid=""
echo "exit status 0 after Escape"
