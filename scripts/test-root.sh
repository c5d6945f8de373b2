#!/usr/bin/env bash
# Runs the README's test command on a brand-new Debian root of another (or
# the same) release, as a newcomer's machine would run it: a minimal root
# made by debootstrap with the sources an install sets up (SUITE,
# SUITE-updates, SUITE-security), git installed there as it is wherever a
# checkout was cloned, the checkout's last commit cloned into root's home,
# and scripts/test.sh run there as root, installing what it needs from
# Debian's archive. Needs root (debootstrap, chroot, mounts).
#
#   scripts/test-root.sh trixie|bookworm [--deb PACKAGE.deb] [--start-when FILE] [--keep]
#
# With --deb, the new root first installs that package with apt (one built
# on another release, say), runs it as an unprivileged user and purges it
# (tests/package/install_check.sh), before the suite.
#
# With --start-when, the root is made and the suite's packages installed in
# it (test.sh --packages-only) first, quietly (its log is printed after),
# and the rest waits until FILE exists: so CI prepares the root while the
# machine's own suite runs, which then builds the package --deb names.
# FILE holds "go", or anything else to stop there with status 1.
#
# The root runs in mount and process namespaces of its own: its mounts and
# every process in it end with this script, however it ends. The root is
# made in a new folder of TMPDIR (/var/tmp by default: it grows to some
# 10 GB) and removed at the end, unless --keep is given. Its base is kept
# as a tarball, and the packages it downloads beside it, in
# ${XDG_CACHE_HOME:-~/.cache}/marvolasol/roots, so a second run starts in
# seconds and downloads only what changed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

suite=""
keep=false
deb=""
start_when=""
while [ $# -gt 0 ]; do
    case "$1" in
    bookworm | trixie) suite="$1" ;;
    --keep) keep=true ;;
    --start-when)
        start_when="${2:?--start-when needs a file}"
        shift
        ;;
    --deb)
        deb="$(realpath -m -- "${2:?--deb needs a package file}")"
        shift
        ;;
    -h | --help) usage ;;
    *) echo "test-root.sh: unknown argument '$1'" >&2; usage ;;
    esac
    shift
done
[ -n "$suite" ] || usage
if [ "$(id -u)" -ne 0 ]; then
    echo "test-root.sh: making and entering a root needs root; run it with sudo" >&2
    exit 1
fi
ensure_packages debootstrap git

mirror="$(debian_mirrors | head -n1)"
security="$(debian_mirrors security | head -n1)"
if [ -z "$mirror" ]; then
    echo "test-root.sh: apt reads from no Debian mirror here" >&2
    exit 1
fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/marvolasol/roots"
base="$cache/$suite-minbase.tar"
archives="$cache/$suite-archives"
mkdir -p "$cache" "$archives/partial"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/marvolasol-$suite.XXXXXX")"
root="$work/root"

# mounted_below DIR: whether anything is mounted at or below DIR here.
mounted_below() {
    awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 {found = 1} END {exit !found}' \
        /proc/self/mountinfo
}

# Only what this run made goes: its folder, and that only with nothing
# mounted in it (the namespace's mounts never show here; this is the check
# that they did not).
clean_up() {
    end_groups
    if [ "$keep" = true ]; then
        echo "test-root.sh: the root is kept in $root"
    elif mounted_below "$work"; then
        echo "test-root.sh: something is still mounted in $work; left as it is" >&2
    else
        rm -rf --one-file-system -- "$work"
    fi
}
trap clean_up EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# sources: the apt sources of a new install of SUITE.
sources() {
    debian_source "$mirror" "$suite" "$suite-updates"
    if [ -n "$security" ]; then
        echo
        debian_source "$security" "$suite-security"
    fi
}

if [ ! -s "$base" ]; then
    echo "== making a $suite root with debootstrap (kept in $base) =="
    in_own_group debootstrap --variant=minbase "$suite" "$work/base" "$mirror" > "$work/debootstrap.log" 2>&1 || {
        tail -n 20 "$work/debootstrap.log" >&2
        echo "test-root.sh: debootstrap failed" >&2
        exit 1
    }
    rm -f "$work/base/etc/apt/sources.list"
    sources > "$work/base/etc/apt/sources.list.d/debian.sources"
    tar -C "$work/base" --numeric-owner -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf --one-file-system -- "$work/base"
fi

echo "== a new $suite root in $root =="
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git -c safe.directory="$REPO" clone --quiet --no-hardlinks "$REPO" "$root/root/marvolasol"
# The mark of a throwaway root, in which a check may install packages.
touch "$root/.made-by-test-root.sh"

# in_root COMMAND...: COMMAND in the root, as root, with a new user's
# environment, in namespaces of its own: its own /proc, /sys, /dev/shm and
# the machine's devices, the packages it downloads in the cache.
in_root() {
    in_own_group unshare --mount --pid --fork --kill-child -- bash -c '
        set -e
        root="$1" archives="$2"
        shift 2
        mount --make-rprivate /
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        chroot "$root" chown _apt /var/cache/apt/archives/partial 2> /dev/null || true
        exec chroot "$root" env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' test-root "$root" "$archives" "$@"
}

# prepare: git, and with --start-when the suite's packages too. (Called
# where a failure does not stop the script by itself: each step says so.)
prepare() {
    echo "== git, with which the checkout would have been cloned =="
    in_root bash -c 'export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends git ca-certificates > /dev/null' ||
        return 1
    if [ -n "$start_when" ]; then
        echo "== the suite's packages (test.sh --packages-only) =="
        in_root bash -c 'cd /root/marvolasol && exec scripts/test.sh --packages-only' || return 1
    fi
}

if [ -z "$start_when" ]; then
    prepare || exit 1
else
    prepare > "$work/prepare.log" 2>&1 || {
        cat "$work/prepare.log"
        echo "test-root.sh: preparing the $suite root failed" >&2
        exit 1
    }
    while [ ! -s "$start_when" ]; do
        sleep 1
    done
    cat "$work/prepare.log"
    if [ "$(cat "$start_when")" != go ]; then
        echo "test-root.sh: told not to go on ($start_when: $(cat "$start_when"))" >&2
        exit 1
    fi
fi

if [ -n "$deb" ]; then
    dpkg-deb --field "$deb" Package > /dev/null || exit 1
    echo "== ${deb##*/} installed, run and purged in the new $suite root =="
    mkdir "$root/root/check"
    cp -- "$deb" "$root/root/check/"
    in_root bash -c 'cd /root/marvolasol && exec tests/package/install_check.sh "/root/check/$1"' \
        check "${deb##*/}"
fi

echo "== scripts/test.sh in the $suite root =="
in_root bash -c 'cd /root/marvolasol && exec scripts/test.sh'
