#!/usr/bin/env bash
# The browser version of MarvolaSol: the same program built to WebAssembly
# with WebGL 2, in a page of its own.
#
#   scripts/web.sh [--port N]   builds build-web/site/ and serves it on
#                               http://127.0.0.1:N/ (8000; 0: any free port)
#                               until Ctrl-C
#   scripts/web.sh --build      only builds the site
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

port=8000
serve=yes
while [ $# -gt 0 ]; do
    case "$1" in
    --build) serve=""; shift ;;
    --port) port="${2:-}"; shift $(($# > 1 ? 2 : 1)) ;;
    -h | --help) usage ;;
    *) echo "web.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
# (At most five digits first: test's numbers overflow, and a failed
# comparison is no refusal.)
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$((10#$port))" -gt 65535 ]; then
    echo "web.sh: --port takes a port number from 0 to 65535" >&2
    exit 2
fi

ensure_packages "${WEB_PACKAGES[@]}"
work="$(mktemp -d)"
server_pid=""
on_exit 'stop_pid "$server_pid"; rm -rf "$work"'

if ! build_site > "$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "web.sh: the build failed" >&2
    exit 1
fi
site="$REPO/build-web/site"
echo "Site built in $site"
[ -n "$serve" ] || exit 0

# python3's own file server, text compressed as a web host sends it
# (web/serve.py). Its output file is made first: the background job opens
# it only once it runs, which may be after the first look below.
: > "$work/server.out"
"${TIED[@]}" python3 -u "$REPO/web/serve.py" "$port" "$site" > "$work/server.out" &
server_pid=$!
# Its first line names the port it listens on.
for tries in $(seq 100); do
    grep -q '^Serving HTTP on 127.0.0.1 port [0-9]*$' "$work/server.out" && break
    kill -0 "$server_pid" 2> /dev/null || break
    sleep 0.1
done
listening="$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\)$/\1/p' "$work/server.out")"
if [ -z "$listening" ]; then
    # The server has said why, unless it did not start at all.
    status=0
    wait "$server_pid" || status=$?
    server_pid=""
    [ "$status" -eq 0 ] || exit 1
    echo "web.sh: the server did not start" >&2
    exit 1
fi
echo "Serving MarvolaSol at http://127.0.0.1:$listening/ (Ctrl-C stops it)"
wait "$server_pid"
