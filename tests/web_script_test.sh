#!/usr/bin/env bash
# The web script as users run it: it serves the built page on 127.0.0.1 until
# Ctrl-C, then stops its server; a bad port is refused.
set -Eeuo pipefail
trap 'echo "web_script_test.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
work="$(mktemp -d)"
script_pid=""
# Job control: the script runs in a process group of its own, which gets the
# SIGINT a Ctrl-C would send (a background job without it ignores SIGINT).
set -m
trap '[ -n "$script_pid" ] && kill -KILL -- "-$script_pid" 2> /dev/null; rm -rf "$work"' EXIT

fetch() { python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' "$1"; }

# start: runs the script on any free port and sets address and server_pid.
start() {
    # Its output files made first: the background job opens them only once
    # it runs, which on a busy machine may be after the first look below
    # (whose sed then failed, and ended this script).
    : > "$work/out"
    : > "$work/err"
    # Dies with this script, however this one ends.
    TMPDIR="${web_tmp:-${TMPDIR:-/tmp}}" setpriv --pdeathsig KILL "$repo/scripts/web.sh" --port 0 \
        > "$work/out" 2> "$work/err" &
    script_pid=$!
    address=""
    for tries in $(seq 600); do
        address="$(sed -n 's|^Serving MarvolaSol at \(http://127\.0\.0\.1:[0-9]*/\) .*|\1|p' "$work/out")"
        [ -n "$address" ] && break
        kill -0 "$script_pid" 2> /dev/null || { cat "$work/out" "$work/err" >&2; exit 1; }
        sleep 0.1
    done
    [ -n "$address" ] || { echo "no address printed" >&2; cat "$work/out" >&2; exit 1; }
    # The line may come just before the server's process is python3 (the
    # shell that starts it has not yet become it): asked again for a while.
    server_pid=""
    for tries in $(seq 50); do
        server_pid="$(pgrep -P "$script_pid" python3 || true)"
        [ -n "$server_pid" ] && break
        sleep 0.1
    done
    [ -n "$server_pid" ] || { echo "no server process under web.sh" >&2; exit 1; }
}

# stopped: the server is gone and the page no longer served.
stopped() {
    wait "$script_pid" || true
    script_pid=""
    for tries in $(seq 50); do
        kill -0 "$server_pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$server_pid" 2> /dev/null || fetch "$address" > /dev/null 2>&1; then
        echo "the server outlived $1" >&2
        exit 1
    fi
}

start
# Whole answers first: a grep -q that stops reading early would break the
# fetcher's pipe, and pipefail would count that as a failure.
page="$(fetch "$address")"
shader="$(fetch "${address}trans.vert")"
grep -q '<title>Marvola 2022</title>' <<< "$page"
[ "$(head -n1 <<< "$shader")" = '#version 300 es' ]
kill -INT -- "-$script_pid" # Ctrl-C, to the whole foreground group
stopped "Ctrl-C"

start
kill -TERM "$script_pid" # the script alone, as a supervisor ends it
stopped "SIGTERM to the script"

# TERMs again and again, a supervisor that repeats itself: its cleanup runs
# to its end all the same, and leaves nothing in its TMPDIR.
web_tmp="$work/web-tmp"
mkdir "$web_tmp"
start
term_until_ended "$script_pid" 0.05
stopped "TERMs again and again"
expect_nothing_left_in "$web_tmp" "web.sh, TERMed again and again"
web_tmp=""

for bad in 70000 99999999999999999999 -1 8o; do
    if "$repo/scripts/web.sh" --port "$bad" 2> "$work/bad"; then
        echo "a bad port was accepted: $bad" >&2
        exit 1
    fi
    grep -q 'port number' "$work/bad" || { echo "port $bad: $(cat "$work/bad")" >&2; exit 1; }
done

# A port in use: one line of the script's own, no traceback, a failure.
setpriv --pdeathsig KILL python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True)
time.sleep(120)' > "$work/taken" &
holder=$!
trap 'kill "$holder" 2> /dev/null; [ -n "$script_pid" ] && kill -KILL -- "-$script_pid" 2> /dev/null; rm -rf "$work"' EXIT
for tries in $(seq 100); do [ -s "$work/taken" ] && break; sleep 0.1; done
taken="$(cat "$work/taken")"
if setpriv --pdeathsig KILL "$repo/scripts/web.sh" --port "$taken" > /dev/null 2> "$work/busy"; then
    echo "a port in use was accepted" >&2
    exit 1
fi
[ "$(wc -l < "$work/busy")" -eq 1 ] || { echo "more than one line for a port in use:" >&2; cat "$work/busy" >&2; exit 1; }
grep -q "^web.sh: could not serve on 127.0.0.1 port $taken: Address already in use" "$work/busy"
echo "web: served, stopped by Ctrl-C and by SIGTERM, bad port and port in use refused"
