#!/usr/bin/env bash
# Installs a built package with apt, as a user would, starts the installed
# command as an unprivileged user from / under a private Xvfb, ends it with
# Escape, asks AppStream for it as a software centre would, and purges the
# package: the program must print its three lines and nothing else, exit 0,
# be known to AppStream by its id, and leave none of its files behind.
#
# It installs onto the machine it runs on, so it runs only in a throwaway
# root that scripts/test-root.sh made (which marks it so).
#
#   tests/package/install_check.sh PACKAGE.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
deb="$(realpath -- "${1:?usage: install_check.sh PACKAGE.deb}")"
if [ ! -e /.made-by-test-root.sh ]; then
    echo "install_check.sh: it installs and purges a package, so it runs only in a root" \
        "that scripts/test-root.sh made" >&2
    exit 2
fi

fail() {
    echo "install_check.sh: $*" >&2
    exit 1
}

scratch="$(mktemp -d)"
user=marvola-check
on_exit 'end_groups; stop_pid "${XVFB_PID:-}"; rm -rf "$scratch"'

export DEBIAN_FRONTEND=noninteractive
echo "== apt-get install ${deb##*/} (with Xvfb and xdotool, to run it, and AppStream) =="
apt-get install -y -qq --no-install-recommends "$deb" xvfb xdotool appstream \
    > "$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; fail "apt could not install ${deb##*/}"; }
mapfile -t files < <(dpkg -L marvolasol | while IFS= read -r path; do
    [ -d "$path" ] || echo "$path"
done)
[ ${#files[@]} -gt 0 ] || fail "dpkg lists no file of marvolasol"

id "$user" > /dev/null 2>&1 || useradd --create-home "$user"
start_xvfb "$scratch"
(cd / && exec runuser -u "$user" -- env DISPLAY="$DISPLAY" marvolasol) \
    > "$scratch/out" 2> "$scratch/err" &
program=$!
window="$(timeout 60 xdotool search --sync --name '^Marvola 2022$' | head -n1)" ||
    fail "no window named \"Marvola 2022\" within a minute; it said: $(cat "$scratch/err")"
xdotool windowfocus --sync "$window" key Escape
status=0
timeout 30 tail --pid="$program" -f /dev/null || fail "still running 30 s after Escape"
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the installed command ended with $status: $(cat "$scratch/err")"
[ ! -s "$scratch/err" ] || fail "it wrote to standard error: $(cat "$scratch/err")"
for line in '^Renderer: ' '^OpenGL version supported ' '^OpenGL window successfully created$'; do
    grep -q "$line" "$scratch/out" || fail "no line matching $line in: $(cat "$scratch/out")"
done
[ "$(wc -l < "$scratch/out")" -eq 3 ] || fail "not three lines: $(cat "$scratch/out")"
echo "ran as $user from /: $(tr '\n' '|' < "$scratch/out")"

# What a software centre shows: the component AppStream finds among the
# system's metadata once its cache is made again, as an install's hook does.
appstreamcli refresh-cache --force > "$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log" >&2; fail "appstreamcli refresh-cache failed"; }
appstreamcli get org.marvolasol.MarvolaSol > "$scratch/component" 2>&1 ||
    fail "AppStream does not know the installed program: $(cat "$scratch/component")"
for line in '^Identifier: org.marvolasol.MarvolaSol \[desktop-application\]$' '^Name: MarvolaSol$' \
    '^Summary: An animated windmill drawn with OpenGL$'; do
    grep -q "$line" "$scratch/component" || fail "no line matching $line in: $(cat "$scratch/component")"
done
echo "AppStream shows it: $(head -n1 "$scratch/component")"

echo "== apt-get purge marvolasol =="
apt-get purge -y -qq marvolasol > "$scratch/purge.log" ||
    { cat "$scratch/purge.log" >&2; fail "apt could not purge marvolasol"; }
left=()
for path in "${files[@]}"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
if grep -qv 'not-installed' < <(dpkg-query -W -f='${Status}\n' marvolasol 2> /dev/null); then
    fail "dpkg still knows marvolasol: $(dpkg-query -W -f='${Status}' marvolasol)"
fi
echo "installed, ran and purged clean: ${deb##*/}"
