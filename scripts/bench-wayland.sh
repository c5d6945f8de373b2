#!/usr/bin/env bash
# Measures MarvolaSol on a headless weston, shown and hidden (taken out of
# weston's layers, as a minimized window is: no frame events come), beside
# two GLFW example-style loops of the one-draw baseline, which set the swap
# interval to 1 (the buffer swap waits for the compositor) and 0 (it does
# not): frames a second (Mesa's own counter, GALLIUM_HUD=fps), CPU (the
# process's own time over the interval) and how long a close request takes
# while hidden. Each program runs against Debian 12's Wayland build of GLFW
# (glfw33, the default) or Debian 13's GLFW 3.4 (glfw34), unpacked, as the
# Wayland tests do.
#
#   scripts/bench-wayland.sh [SECONDS] [glfw33|glfw34]   (default 3 s each way)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-3}"
glfw_build="${2:-glfw33}"
case "$glfw_build" in
glfw33) deb=libglfw3-wayland.deb ;;
glfw34) deb=libglfw3-3.4.deb ;;
*) echo "bench-wayland.sh: the GLFW is glfw33 or glfw34, not '$glfw_build'" >&2; exit 2 ;;
esac
apt_lists
ensure_packages "${BUILD_PACKAGES[@]}" weston "$(newest_weston_dev)" pkg-config
build_targets MarvolaSol one_draw marvola_weston_input > /dev/null
module="$REPO/build/tests/marvola_weston_input.so"
"$REPO/tests/wayland/fetch_glfw.sh" "$REPO/build/wayland" > /dev/null

work="$(mktemp -d)"
weston_pid=""
program_pid=""
on_exit 'stop_pid "$program_pid"; stop_pid "$weston_pid"; rm -rf "$work"'
dpkg-deb -x "$REPO/build/wayland/$deb" "$work/glfw"
mkdir -m 0700 "$work/runtime"
mkfifo "$work/input"

# cpu PID: its user and system time so far, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# figures FILE FROM [TO]: the counter's figures after line FROM (to TO).
figures() { sed -n "$(($2 + 1)),${3:-\$}p" "$1"; }

# run NAME COMMAND...: one program shown, then hidden; prints its line.
run() {
    local name="$1"
    shift
    local socket="bench-$name" hud="$work/hud-$name" ticks
    ticks="$(getconf CLK_TCK)"
    mkdir -p "$hud"
    env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" MARVOLA_INPUT_FIFO="$work/input" \
        MARVOLA_INPUT_REPORT="$work/report" "${TIED[@]}" weston --backend=headless-backend.so \
        --no-config --use-pixman --idle-time=0 --socket="$socket" --modules="$module" \
        > "$work/weston-$name.log" 2>&1 &
    weston_pid=$!
    local tries
    for tries in $(seq 100); do
        [ -S "$work/runtime/$socket" ] && break
        sleep 0.1
    done
    exec {input}> "$work/input"
    (cd "$REPO/build" && exec env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" \
        WAYLAND_DISPLAY="$socket" LD_LIBRARY_PATH="$work/glfw/usr/lib/x86_64-linux-gnu" \
        GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false GALLIUM_HUD_DUMP_DIR="$hud" \
        "${TIED[@]}" "$@" > "$work/out-$name" 2>&1) &
    program_pid=$!
    sleep 1.5 # started, and shown
    local shown_from hidden_from cpu0 cpu_shown cpu1 cpu2
    shown_from="$(wc -l < "$hud/fps")"
    cpu0="$(cpu "$program_pid")"
    sleep "$seconds"
    cpu_shown="$(cpu "$program_pid")"
    echo hide >&"$input"
    sleep 0.5
    hidden_from="$(wc -l < "$hud/fps")"
    cpu1="$(cpu "$program_pid")"
    sleep "$seconds"
    cpu2="$(cpu "$program_pid")"
    local shown_fps hidden_fps=0
    shown_fps="$(figures "$hud/fps" "$shown_from" "$hidden_from" | median)"
    # A program that draws nothing hidden adds no figure.
    [ "$(wc -l < "$hud/fps")" -le "$hidden_from" ] ||
        hidden_fps="$(figures "$hud/fps" "$hidden_from" | median)"
    local closed_at start answer="no exit in 5 s"
    start="$EPOCHREALTIME"
    echo close >&"$input"
    for tries in $(seq 500); do
        kill -0 "$program_pid" 2> /dev/null || break
        sleep 0.01
    done
    if ! kill -0 "$program_pid" 2> /dev/null; then
        closed_at="$EPOCHREALTIME"
        answer="$(awk -v a="$start" -v b="$closed_at" 'BEGIN {printf "%.2f s", b - a}')"
    fi
    stop_pid "$program_pid"
    program_pid=""
    exec {input}>&-
    stop_pid "$weston_pid"
    weston_pid=""
    awk -v n="$name" -v sf="$shown_fps" -v hf="$hidden_fps" -v t="$ticks" -v s="$seconds" \
        -v c0="$cpu0" -v cs="$cpu_shown" -v c1="$cpu1" -v c2="$cpu2" -v a="$answer" 'BEGIN {
        printf "%-28s %9.1f %9.1f %11.1f %11.1f   %s\n", n, sf, (cs - c0) / t / s * 100,
            hf, (c2 - c1) / t / s * 100, a }'
}

echo "GLFW: $(dpkg-deb --field "$REPO/build/wayland/$deb" Package Version | tr '\n' ' ')"
echo "weston $(weston --version 2>/dev/null | sed 's/^weston //'), headless, pixman; $seconds s each way"
printf '%-28s %9s %9s %11s %11s   %s\n' "" "shown fps" "shown CPU%" "hidden fps" "hidden CPU%" \
    "close request, hidden"
run MarvolaSol ./MarvolaSol
run one-draw-swap-interval-1 bench/one_draw --swap-interval 1
run one-draw-swap-interval-0 bench/one_draw --swap-interval 0
