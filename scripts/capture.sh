#!/usr/bin/env bash
# Runs MarvolaSol in a private virtual X server and writes a picture of its
# window, without any screen.
#
#   scripts/capture.sh [-o FILE.png]               the first frame, blades at rest
#   scripts/capture.sh --gif SECONDS [-o FILE.gif] the blades turning, about 10 frames
#                                                  a second, each shown for as long as
#                                                  it really lasted
#   scripts/capture.sh --loop [-o FILE.gif]        a seamless loop: one third of a turn
#                                                  (the picture repeats every 120 degrees)
#                                                  at the blades' speed, 20 frames a second
#
# It builds the program first if build/MarvolaSol is missing. Whatever it
# started (the X server, the program) is stopped when it ends, also on Ctrl-C.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=""
loop=""
output=""
while [ $# -gt 0 ]; do
    case "$1" in
    --gif) seconds="${2:?--gif needs a number of seconds}"; shift 2 ;;
    --loop) loop=yes; shift ;;
    -o) output="${2:?-o needs a file name}"; shift 2 ;;
    -h | --help) usage ;;
    *) echo "capture.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ && "$seconds" -ge 1 && "$seconds" -le 60 ]]; then
    echo "capture.sh: --gif takes a whole number of seconds from 1 to 60" >&2
    exit 2
fi
if [ -n "$seconds" ] && [ -n "$loop" ]; then
    echo "capture.sh: --gif and --loop are two kinds of picture; choose one" >&2
    exit 2
fi
animated="$seconds$loop"
format="$([ -n "$animated" ] && echo gif || echo png)"
[ -n "$output" ] || output="$PWD/windmill$([ -n "$loop" ] && echo -loop).$format"
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac
# The picture is written to exactly this name, in the format its ending
# says: ImageMagick never sees the name, so nothing in it (a %d, a FORMAT:
# prefix) can make it write another file, or several.
case "$output" in
*."$format") ;;
*)
    echo "capture.sh: $([ -n "$animated" ] && echo "an animated picture is a GIF" ||
        echo "the still picture is a PNG"): give -o a name that ends in .$format" >&2
    exit 2
    ;;
esac
[ -d "${output%/*}" ] || { echo "capture.sh: no folder ${output%/*} to write $output in" >&2; exit 1; }
if [ -d "$output" ]; then
    echo "capture.sh: $output is a folder; give -o the name of the picture to write" >&2
    exit 2
fi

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
on_exit 'stop_pid "$program_pid"; stop_pid "$XVFB_PID"; rm -rf "$work"'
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

# clock: the wall clock in microseconds into $now, without starting a
# process (a subshell or date would take a millisecond or more).
clock() {
    local t="${EPOCHREALTIME//[^0-9]/}"
    now=$((10#$t))
}
# until_us T: returns at microsecond T, give or take one: sleeps to within
# 3 ms of it (sleep itself is a process to start), then watches the clock.
until_us() {
    clock
    local wait_us=$(($1 - now - 3000))
    [ "$wait_us" -le 0 ] || sleep "$((wait_us / 1000000)).$(printf '%06d' $((wait_us % 1000000)))"
    clock
    while [ "$now" -lt "$1" ]; do clock; done
}
frame_file() { printf '%s/frame-%04d.ppm' "$work" "$1"; }
# grab FILE: the window into FILE; sets grabbed_at (the middle of the grab,
# in microseconds) and grab_took (how long it took).
grab() {
    local before
    clock
    before=$now
    import -window "$window" "$1"
    clock
    grabbed_at=$(((before + now) / 2))
    grab_took=$((now - before))
}
# write_gif ARGS...: -delay CENTISECONDS FILE pairs, into the picture, with
# one palette and no dithering, so that only the blades differ frame to frame.
write_gif() {
    convert -loop 0 "$@" +dither -layers Optimize gif:- > "$work/picture"
}

if [ -z "$animated" ]; then
    import -window "$window" png:- > "$work/picture"
elif [ -n "$seconds" ]; then
    xdotool key space
    # A frame every tenth of a second, as near as the grabs allow. Each is
    # shown for as long as it really lasted, from the measured times, so the
    # blades turn at their own speed when the GIF plays: the grabs take
    # time of their own, which a fixed delay would leave out.
    frames=$((seconds * 10))
    clock
    start=$now
    times=()
    for i in $(seq 1 "$frames"); do
        until_us $((start + (i - 1) * 100000))
        grab "$(frame_file "$i")"
        times+=("$grabbed_at")
    done
    args=()
    for i in $(seq 0 $((frames - 1))); do
        # Rounded on the whole timeline, so rounding errors never add up.
        this=$(((times[i] - times[0] + 5000) / 10000))
        next=$((i + 1 < frames ? (times[i + 1] - times[0] + 5000) / 10000 : this + 10))
        args+=(-delay "$((next - this))" "$(frame_file $((i + 1)))")
    done
    write_gif "${args[@]}"
else
    # A third of a turn at the blades' speed as the program holds it, in
    # frames about 50 ms apart: the frame after the last would show the
    # first again.
    rpm="$(sed -n 's/^constexpr double BladeRpm = \([0-9.]*\);.*/\1/p' "$REPO/animation.h")"
    [ -n "$rpm" ] || { echo "capture.sh: animation.h gives no BladeRpm" >&2; exit 1; }
    cycle_us="$(awk -v rpm="$rpm" 'BEGIN { printf "%d", 20e6 / rpm + 0.5 }')"
    frames=$(((cycle_us + 25000) / 50000))
    frame_us=$((cycle_us / frames))
    xdotool key space
    sleep 0.3 # turning steadily
    # The picture repeats every cycle, so frame k may be grabbed k frames
    # into any cycle. A grab is kept when its middle falls within 8 ms of
    # that moment and it took no longer than the quickest grabs (a slow grab
    # has an uncertain moment); the others are taken again in later cycles,
    # and after eight the nearest of each stands.
    clock
    start=$now
    declare -A kept=() error=()
    quickest=30000
    for cycle in $(seq 0 7); do
        for k in $(seq 0 $((frames - 1))); do
            [ -z "${kept[$k]:-}" ] || continue
            moment=$((start + cycle * cycle_us + k * frame_us))
            until_us $((moment - quickest / 2))
            file="$work/loop-$k-$cycle.ppm"
            grab "$file"
            [ "$grab_took" -ge "$quickest" ] || quickest="$grab_took"
            off=$((grabbed_at - moment))
            off=${off#-}
            if [ -z "${error[$k]:-}" ] || [ "$off" -lt "${error[$k]}" ]; then
                error[$k]="$off"
                best[k]="$file"
                [ "$off" -gt 8000 ] || [ "$grab_took" -gt $((quickest * 3 / 2 + 5000)) ] ||
                    kept[$k]=yes
            fi
        done
        [ ${#kept[@]} -lt "$frames" ] || break
    done
    worst="$(printf '%s\n' "${error[@]}" | sort -n | tail -n1)"
    [ ${#kept[@]} -eq "$frames" ] ||
        echo "capture.sh: the machine was busy; the loop's frames are up to $((worst / 1000)) ms off" >&2
    args=()
    for k in $(seq 0 $((frames - 1))); do
        # Rounded on the whole cycle, so that the delays add up to it.
        this=$(((k * cycle_us / frames + 5000) / 10000))
        next=$((((k + 1) * cycle_us / frames + 5000) / 10000))
        args+=(-delay "$((next - this))" "${best[k]}")
    done
    write_gif "${args[@]}"
fi
xdotool key Escape
wait "$program_pid" || true
program_pid=""
# Whole or not at all: a run that failed leaves a picture of that name as
# it was. (-T: a folder of that name made meanwhile is not written into.)
mv -f -T "$work/picture" "$output"
echo "wrote $output"
