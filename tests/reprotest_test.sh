#!/usr/bin/env bash
# The Debian package built twice by reprotest from a copy of this tree, the
# second build with another PATH, build path, time zone, locale and umask:
# the same .deb.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
scratch="$(mktemp -d)"
on_exit 'rm -rf "$scratch"'
tree="$scratch/marvolasol"
mkdir "$tree"
copy_checkout "$repo" "$tree"
status=0
(cd "$scratch" && reprotest --vary=-all,+exec_path,+build_path,+timezone,+locales,+umask \
    --store-dir="$scratch/store" marvolasol -- null) > "$scratch/reprotest.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/reprotest.log" >&2
    echo "reprotest_test.sh: reprotest found the builds differ (status $status)" >&2
    exit 1
fi
echo "reprotest: the same .deb with another PATH, build path, time zone, locale and umask"
