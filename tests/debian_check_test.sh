#!/usr/bin/env bash
# The Debian package as Debian's own QA checks it, in clean roots of SUITE
# (scripts/debian-check.sh: sbuild with lintian, autopkgtest, piuparts);
# for the machine's own release, the .deb sbuild built holds the same bytes
# as package.sh's, dated alike (SOURCE_DATE_EPOCH, for both the source's).
#
#   tests/debian_check_test.sh SUITE DIR
#
# Where the checks cannot run here (no subordinate ids for a user other
# than root; no mount namespace to give root some), it says why in one
# line and exits 77.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suite="${1:?usage: debian_check_test.sh SUITE DIR}"
out="${2:?usage: debian_check_test.sh SUITE DIR}"
source "$repo/scripts/common.sh"

if [ "$(id -u)" -ne 0 ] &&
    { ! grep -q "^$(id -un):" /etc/subuid 2> /dev/null || ! grep -q "^$(id -un):" /etc/subgid 2> /dev/null; }; then
    echo "debian_check_test.sh: not run: sbuild and autopkgtest need subordinate ids for $(id -un)"
    exit 77
fi
if [ "$(id -u)" -eq 0 ] && ! grep -q '^root:' /etc/subuid 2> /dev/null && ! mount_namespace; then
    echo "debian_check_test.sh: not run: root has no subordinate ids, and $MOUNT_NAMESPACE_PROBLEM"
    exit 77
fi

rm -rf "$out"
mkdir -p "$out"
source_date_epoch
"$repo/scripts/debian-check.sh" "$suite" --output "$out" | tee "$out/check.out"
deb="$(tail -n1 "$out/check.out")"
[ -f "$deb" ] || { echo "debian_check_test.sh: no .deb named last: $deb" >&2; exit 1; }
if [ "$suite" = "$(debian_codename)" ]; then
    "$repo/scripts/package.sh" --output "$out" > "$out/package.out" 2>&1 || {
        tail -n 20 "$out/package.out" >&2
        exit 1
    }
    package="$(tail -n1 "$out/package.out")"
    cmp "$package" "$deb" || {
        echo "debian_check_test.sh: sbuild's .deb and package.sh's differ (diffoscope says where)" >&2
        exit 1
    }
    echo "debian_check_test.sh: sbuild's .deb is package.sh's, byte for byte"
fi
