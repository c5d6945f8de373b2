#!/usr/bin/env bash
# Measures the Windows build under Wine beside the Windows one-draw baseline
# (the same picture in one draw call, from the same cross build), also
# under Wine, and beside the native Linux build, on one private Xvfb, the
# three alternating for several rounds with the blades turning: frame time
# from Mesa's own counter (GALLIUM_HUD=fps), which counts under Wine too,
# Mesa being the host's driver behind Wine's opengl32. The program against
# the baseline, both under Wine, is the program's own cost; against the
# native build, Wine's. Also prints the sizes of what scripts/windows.sh
# ships.
#
#   scripts/bench-windows.sh [ROUNDS] [SECONDS]     (default 5 rounds of 3 s each)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rounds="${1:-5}"
seconds="${2:-3}"
apt_lists
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" xvfb xdotool unzip
ensure_wine
wineserver="$(wineserver_program)" || { echo "bench-windows.sh: no Wine here to run it under" >&2; exit 1; }
build_targets MarvolaSol > /dev/null
mapfile -t made < <("$REPO/scripts/windows.sh" | tail -n2)
zip="${made[0]}"
installer="${made[1]}"
baseline_exe="$(dirname "$zip")/one_draw.exe"

mapfile -t cpus < <(allowed_cpus)
program_cpu=${cpus[0]}
server_cpu=${cpus[1]:-${cpus[0]}}

work="$(mktemp -d)"
XVFB_PID=""
run_pid=""
server_pid=""
# Wine's processes leave this script's process group and outlive their
# server: every process with this script's prefix is ended by its
# environment (and nothing else: the X server is started before the prefix
# is set).
end_wine() {
    local pid
    [ -n "${WINEPREFIX:-}" ] || return 0
    [ -n "$server_pid" ] && "$wineserver" -k 2> /dev/null || true
    for pid in /proc/[0-9]*; do
        grep -qzxF "WINEPREFIX=$WINEPREFIX" "$pid/environ" 2> /dev/null &&
            kill -KILL "${pid#/proc/}" 2> /dev/null
    done
    stop_pid "$server_pid"
    server_pid=""
}
on_exit 'stop_pid "$run_pid"; end_wine; stop_pid "$XVFB_PID"; rm -rf "$work"'
start_xvfb "$work" taskset -c "$server_cpu"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR="$work"

# The prefix, with an empty home of its own, and its server started first.
mkdir -p "$WINEPREFIX" "$work/home"
"${TIED[@]}" "$wineserver" --foreground --persistent &
server_pid=$!
HOME="$work/home" wine wineboot --init > /dev/null 2>&1
unzip -q "$zip" -d "$work/zip"
windows_bin="$(echo "$work"/zip/*/bin)"

# run NAME: one run (native, wine or baseline) with the blades turning; its
# frame time in ms.
run() {
    local name="$1" hud="$work/hud-$1-$round"
    mkdir -p "$hud"
    local command=("$REPO/build/MarvolaSol") dir="$REPO/build" title='Marvola 2022'
    case "$name" in
    wine) command=(wine "$windows_bin/MarvolaSol.exe"); dir="$windows_bin" ;;
    baseline) command=(wine "$baseline_exe"); dir="$windows_bin"; title=one-draw ;;
    esac
    (cd "$dir" && exec "${TIED[@]}" env LP_NUM_THREADS=1 GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false \
        GALLIUM_HUD_DUMP_DIR="$hud" taskset -c "$program_cpu" "${command[@]}" \
        > "$work/stdout-$name" 2>&1) &
    run_pid=$!
    local window
    window="$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1)"
    xdotool mousemove --window "$window" 320 240 key space
    sleep "$seconds"
    xdotool key Escape
    wait "$run_pid"
    run_pid=""
    # The counter writes one figure each half second; the first covers start-up.
    awk -v f="$(tail -n +2 "$hud/fps" | median)" 'BEGIN {printf "%.4f\n", 1000 / f}'
}

for round in $(seq 1 "$rounds"); do
    native="$(run native)"
    wine="$(run wine)"
    baseline="$(run baseline)"
    echo "$native" >> "$work/native"
    echo "$wine" >> "$work/wine"
    echo "$baseline" >> "$work/baseline"
    awk -v w="$wine" -v n="$native" 'BEGIN {printf "%.4f\n", w / n}' >> "$work/ratio"
    awk -v w="$wine" -v b="$baseline" 'BEGIN {printf "%.4f\n", w / b}' >> "$work/ratio-baseline"
    echo "round $round of $rounds: native $native ms, Wine $wine ms," \
        "one-draw under Wine $baseline ms" >&2
done

exe_size="$(unzip -l "$zip" | awk '$4 ~ /bin\/MarvolaSol.exe$/ {print $1}')"
echo
echo "renderer: $(sed -n 's/^Renderer: //p' "$work/stdout-native" | tr -d '\r')," \
    "under Wine: $(sed -n 's/^Renderer: //p' "$work/stdout-wine" | tr -d '\r')"
echo "rounds: $rounds x $seconds s, LP_NUM_THREADS=1, program on core $program_cpu, Xvfb on core $server_cpu"
echo "frame time, ms (median): native $(median < "$work/native"), Wine $(median < "$work/wine")," \
    "one-draw under Wine $(median < "$work/baseline")"
echo "MarvolaSol.exe / one_draw.exe, both under Wine, median of per-round ratios:" \
    "$(median < "$work/ratio-baseline")"
echo "Wine / native, median of per-round ratios: $(median < "$work/ratio")"
echo "sizes, bytes: stripped .exe $exe_size, zip $(stat -c %s "$zip"), installer $(stat -c %s "$installer")"
