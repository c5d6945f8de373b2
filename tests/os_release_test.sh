#!/usr/bin/env bash
# The scripts on a release whose /etc/os-release carries no version number,
# as Debian testing's and unstable's do: in a mount namespace of its own,
# testing's os-release stands over the machine's, and the test command's
# package step (test.sh --packages-only, everything already installed) and
# the package choices it makes still work, chosen by what apt offers. It
# needs root (a mount namespace).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "os_release_test.sh: not run: a mount namespace needs root"
    exit 77
fi
if ! mount_namespace; then
    echo "os_release_test.sh: not run: $MOUNT_NAMESPACE_PROBLEM"
    exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Debian testing's, as it stands.
cat > "$scratch/os-release" << 'EOF'
PRETTY_NAME="Debian GNU/Linux forky/sid"
NAME="Debian GNU/Linux"
VERSION_CODENAME=forky
ID=debian
HOME_URL="https://www.debian.org/"
SUPPORT_URL="https://www.debian.org/support"
BUG_REPORT_URL="https://bugs.debian.org/"
EOF
"${MOUNT_NAMESPACE[@]}" -- bash -c '
    set -euo pipefail
    mount --bind "$1/os-release" /etc/os-release
    # What the scripts would read of it, unset: a release number.
    . /etc/os-release
    [ -z "${VERSION_ID:-}" ]
    "$2/scripts/test.sh" --packages-only
    source "$2/scripts/common.sh"
    test_packages
    grep -qxE "libweston-[0-9]+-dev" < <(printf "%s\n" "${TEST_PACKAGES[@]}")
    echo "chosen: $(newest_weston_dev), frame plugin: [$(frame_plugin)], apt reads $(debian_codename)"
' os-release-test "$scratch" "$repo"
echo "os-release without a version number: the package step and its choices work"
