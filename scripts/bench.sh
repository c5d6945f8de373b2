#!/usr/bin/env bash
# Measures MarvolaSol beside two baselines built from this repository:
#   clear+swap  the same window and context, per frame only clear, poll, swap
#   one-draw    the same picture (blades at 0) in one glDrawArrays of
#               pre-transformed vertices from one static buffer
# under a private Xvfb, the three alternating A B C A B C ... for several
# rounds, with the blades turning. Nothing in the programs changes: frame
# rate comes from Mesa's own counter (GALLIUM_HUD=fps), frames, start-up,
# allocations and peak memory from a preloaded hook (bench/frame_hook.cpp),
# instructions from callgrind over a fixed window of frames.
#
#   scripts/bench.sh [ROUNDS] [SECONDS]     (default 5 rounds of 3 s each)
set -euo pipefail
[ -n "${BENCH_TRACE:-}" ] && set -x
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

rounds="${1:-5}"
seconds="${2:-3}"
ensure_packages "${BUILD_PACKAGES[@]}" xvfb xdotool valgrind
build_targets MarvolaSol one_draw clear_swap frame_hook > /dev/null
bin="$REPO/build"
hook="$bin/bench/libframe_hook.so"
names=(MarvolaSol one-draw clear+swap)
declare -A path=([MarvolaSol]="$bin/MarvolaSol" [one-draw]="$bin/bench/one_draw"
                 [clear+swap]="$bin/bench/clear_swap")

# The measured program on the first CPU it may use (renderer threads fixed),
# the X server on the second when there is one.
mapfile -t cpus < <(allowed_cpus)
cores=${#cpus[@]}
program_cpu=${cpus[0]}
server_cpu=${cpus[1]:-${cpus[0]}}

work="$(mktemp -d)"
XVFB_PID=""
run_pid=""
on_exit 'stop_pid "$run_pid"; stop_pid "$XVFB_PID"; rm -rf "$work"'
start_xvfb "$work" taskset -c "$server_cpu"

# start NAME ENV... : starts one program from the build directory (so that
# MarvolaSol finds its shaders), with the hook and the given settings, under
# the commands in the array wrapper (none, or valgrind).
wrapper=()
start() {
    local name="$1"
    shift
    (cd "$bin" && exec "${TIED[@]}" env LD_PRELOAD="$hook" "$@" taskset -c "$program_cpu" ${wrapper[@]+"${wrapper[@]}"} \
        "${path[$name]}" > "$work/stdout" 2> "$work/stderr") &
    run_pid=$!
}

# Space starts the blades (the baselines ignore it), through XTest.
press_space() {
    local window
    window="$(timeout 60 xdotool search --sync --onlyvisible --pid "$run_pid" | head -n1)" || return 0
    xdotool mousemove --window "$window" 320 240 key space
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" "$2"; }

renderer=""
for round in $(seq 1 "$rounds"); do
    for name in "${names[@]}"; do
        hud="$work/hud-$round-$name"
        mkdir -p "$hud"
        out="$work/run-$round-$name"
        start "$name" LP_NUM_THREADS=1 BENCH_OUT="$out" BENCH_SECONDS="$seconds" \
            GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false GALLIUM_HUD_DUMP_DIR="$hud"
        press_space
        wait "$run_pid"
        run_pid=""
        [ "$name" = MarvolaSol ] && renderer="$(sed -n 's/^Renderer: //p' "$work/stdout")"
        # The counter writes one figure each half second; the first covers start-up.
        fps="$(tail -n +2 "$hud/fps" | median)"
        echo "$(awk -v f="$fps" 'BEGIN {printf "%.4f", 1000 / f}')" >> "$work/frame-$name"
        for figure in startup_ms peak_rss_kib allocs_per_frame own_allocs_per_frame; do
            field "$figure" "$out" >> "$work/$figure-$name"
        done
    done
    # Per-round ratios, so that a slow round weighs on all three alike.
    for base in one-draw clear+swap; do
        paste "$work/frame-MarvolaSol" "$work/frame-$base" | tail -n1 |
            awk '{printf "%.4f\n", $1 / $2}' >> "$work/ratio-$base"
    done
    echo "round $round of $rounds done" >&2
done

# Instructions per frame, and the share of them in the program's own code,
# over frames 20 to 40. LP_NUM_THREADS=0 rasterizes on the calling thread:
# with a separate rasterizer thread, the collection window that the hook
# opens on the main thread missed most of the frame's work.
for name in "${names[@]}"; do
    out="$work/callgrind-$name"
    wrapper=(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out")
    start "$name" LP_NUM_THREADS=0 BENCH_OUT="$out.hook" BENCH_CALLGRIND_FROM=20 \
        BENCH_CALLGRIND_FRAMES=20
    press_space
    wait "$run_pid"
    run_pid=""
    callgrind_annotate --inclusive=no --threshold=100 "$out.1" > "$out.txt" 2> /dev/null
    total="$(awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}' "$out.txt")"
    own="$(awk -v exe="[${path[$name]}]" '$NF == exe && !/\(below main\)/ {gsub(",", "", $1); s += $1}
             END {print s + 0}' "$out.txt")"
    awk -v t="$total" 'BEGIN {printf "%.0f\n", t / 20}' > "$work/instr-$name"
    awk -v t="$total" -v o="$own" 'BEGIN {printf "%.4f\n", 100 * o / t}' > "$work/own-$name"
    echo "callgrind $name done" >&2
done

value() { median < "$work/$1-$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.3f" : "-"), a / b}'; }

echo
echo "machine: $cores cores; renderer: $renderer; program on core $program_cpu, Xvfb on core $server_cpu"
echo "rounds: $rounds x $seconds s, LP_NUM_THREADS=1 (callgrind: LP_NUM_THREADS=0, frames 20-40)"
printf '%-34s %12s %12s %12s %12s %12s\n' figure MarvolaSol one-draw clear+swap "/ one-draw" "/ clear+swap"
# row LABEL FIGURE [norat]: the three medians, and their ratios unless norat.
row() {
    local label="$1" figure="$2"
    local a b c rb rc
    a="$(value "$figure" MarvolaSol)"
    b="$(value "$figure" one-draw)"
    c="$(value "$figure" clear+swap)"
    rb="$(ratio "$a" "$b")"
    rc="$(ratio "$a" "$c")"
    [ "${3:-}" = norat ] && rb="-" && rc="-"
    printf '%-34s %12s %12s %12s %12s %12s\n' "$label" "$a" "$b" "$c" "$rb" "$rc"
}
row "frame time, ms (median)" frame
printf '%-34s %12s %12s %12s %12s %12s\n' "  median of per-round ratios" "" "" "" \
    "$(median < "$work/ratio-one-draw")" "$(median < "$work/ratio-clear+swap")"
row "start-up to first frame, ms" startup_ms
row "peak resident memory, KiB" peak_rss_kib
row "heap allocations per frame, all" allocs_per_frame
row "  of which by the program's code" own_allocs_per_frame
row "instructions per frame" instr
# Each program's own executable; a ratio of shares says nothing.
row "share in the program's code, %" own norat
echo "summary: frame time $(median < "$work/ratio-one-draw") x one-draw," \
    "$(median < "$work/ratio-clear+swap") x clear+swap;" \
    "instructions $(ratio "$(value instr MarvolaSol)" "$(value instr one-draw)") x one-draw;" \
    "start-up $(ratio "$(value startup_ms MarvolaSol)" "$(value startup_ms one-draw)") x one-draw;" \
    "memory $(ratio "$(value peak_rss_kib MarvolaSol)" "$(value peak_rss_kib one-draw)") x one-draw;" \
    "own allocations per frame $(value own_allocs_per_frame MarvolaSol)"
