#!/usr/bin/env bash
# Runs the README's test command on a brand-new Debian root of another (or
# the same) release, as a newcomer's machine would run it: a minimal root
# made by debootstrap with the sources an install sets up (SUITE,
# SUITE-updates, SUITE-security), the checkout's last commit in root's home,
# and scripts/test.sh run there as root, installing what it needs from
# Debian's archive. Needs root (debootstrap, chroot, mounts).
#
#   scripts/test-root.sh SUITE [--tarball] [--deb PACKAGE.deb] [--start-when FILE] [--keep]
#   scripts/test-root.sh SUITE --base-only
#
# SUITE is any suite debootstrap knows: bookworm (Debian 12), trixie (13),
# testing, sid. The checkout comes as a clone, with git installed in the
# root as it is wherever a checkout was cloned; with --tarball, as a source
# tarball of that commit (git archive) unpacked in a root without git. Run
# from a tree without git (a source tarball unpacked), the root gets that
# tree's files as they are, but what a build made, and no git.
#
# With --deb, the new root first installs that package with apt (one built
# on another release, say), runs it as an unprivileged user and purges it
# (tests/package/install_check.sh), before the suite.
#
# With --start-when, the root is made and the suite's packages installed in
# it (test.sh --packages-only) first, quietly (its log is printed after) and
# at the lowest priority, and the rest waits until FILE exists: so CI
# prepares the root while the machine's own suite runs, which then builds
# the package --deb names. FILE holds "go", or anything else to stop there
# with status 1 (the packages downloaded kept).
#
# The root runs in mount and process namespaces of its own, and so does
# debootstrap: their mounts and every process in them end with this script,
# however it ends. So it needs root to be able to make mount namespaces,
# which a container without CAP_SYS_ADMIN cannot, nor a chroot in a machine
# whose mounts are shared; there it says so in one line. The root is made in a new folder of TMPDIR (/var/tmp by
# default: it grows to some 10 GB) and removed at the end, unless --keep is
# given. Its base is kept as a tarball, with its checksum, and the packages
# it downloads beside it, in ${XDG_CACHE_HOME:-~/.cache}/marvolasol/roots,
# so a second run starts in seconds and downloads only what changed. A base
# older than a week, or damaged, is made again (--base-only does only that:
# makes the base, or checks it); the archive drops what apt no longer offers.
# Runs at once share the cache: each works on its own copy of the archive,
# and a run that finds the base being made waits for it, saying so.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The age past which the cached base is made again: the root's packages are
# then a week behind the archive at most, as a newcomer's install is not.
BASE_MAX_DAYS=7

suite=""
keep=false
deb=""
start_when=""
tarball=false
base_only=false
while [ $# -gt 0 ]; do
    case "$1" in
    --keep) keep=true ;;
    --tarball) tarball=true ;;
    --base-only) base_only=true ;;
    --start-when)
        start_when="${2:?--start-when needs a file}"
        shift
        ;;
    --deb)
        deb="$(realpath -m -- "${2:?--deb needs a package file}")"
        shift
        ;;
    -h | --help) usage ;;
    -*) echo "test-root.sh: unknown argument '$1'" >&2; usage ;;
    *)
        [ -z "$suite" ] || { echo "test-root.sh: one suite at a time ('$suite', '$1')" >&2; usage; }
        suite="$1"
        ;;
    esac
    shift
done
[ -n "$suite" ] || usage
require_suite_name test-root.sh "$suite"
if [ "$(id -u)" -ne 0 ]; then
    echo "test-root.sh: making and entering a root needs root; run it with sudo" >&2
    exit 1
fi
if ! mount_namespace; then
    echo "test-root.sh: a root is made and run in mount namespaces of its own," \
        "and $MOUNT_NAMESPACE_PROBLEM" >&2
    exit 1
fi
ensure_packages debootstrap git
if [ ! -e "/usr/share/debootstrap/scripts/$suite" ]; then
    echo "test-root.sh: this debootstrap knows no suite '$suite'" \
        "(it knows: $(ls /usr/share/debootstrap/scripts | tr '\n' ' '))" >&2
    exit 2
fi

mirror="$(debian_mirrors | head -n1)"
security="$(debian_mirrors security | head -n1)"
if [ -z "$mirror" ]; then
    echo "test-root.sh: apt reads from no Debian mirror here" >&2
    exit 1
fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/marvolasol/roots"
base="$cache/$suite-minbase.tar"
archives="$cache/$suite-archives"
mkdir -p "$cache" "$archives"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/marvolasol-$suite.XXXXXX")"
root="$work/root"

# mounted_below DIR: whether anything is mounted at or below DIR here.
# mountinfo writes a space in a path as \040 (a tab \011, a newline \012,
# a backslash \134): DIR is compared in that form.
mounted_below() {
    awk -v dir="$1" '
        BEGIN {
            gsub(/\\/, "\\134", dir); gsub(/ /, "\\040", dir)
            gsub(/\t/, "\\011", dir); gsub(/\n/, "\\012", dir)
        }
        $5 == dir || index($5, dir "/") == 1 {found = 1}
        END {exit !found}' /proc/self/mountinfo
}

# Only what this run made goes: its folder, and that only with nothing
# mounted in it (the namespaces' mounts never show here; this is the check
# that they did not).
downloads_saved=false
clean_up() {
    end_groups
    # What this run downloaded is kept however it ends (a TERM while it
    # prepares, or while it waits to go on), unless it was kept already.
    if [ -e "$work/archives.seeded" ] && [ "$downloads_saved" = false ]; then
        save_downloads --keep-all ||
            echo "test-root.sh: what this run downloaded could not be kept" >&2
    fi
    if mounted_below "$work"; then
        echo "test-root.sh: something is still mounted in $work; left as it is" >&2
    elif [ "$keep" = true ] && [ -d "$root" ]; then
        echo "test-root.sh: the root is kept in $root"
    elif [ "$keep" = true ]; then
        echo "test-root.sh: no root was made; what there is (logs) is kept in $work"
    else
        rm -rf --one-file-system -- "$work"
    fi
}
on_exit clean_up

# sources: the apt sources of a new install of SUITE (unstable has neither
# updates nor security suites).
sources() {
    case "$suite" in
    sid | unstable) debian_source "$mirror" "$suite" ;;
    *) debian_source "$mirror" "$suite" "$suite-updates" ;;
    esac
    case "$suite" in sid | unstable) return ;; esac
    if [ -n "$security" ]; then
        echo
        debian_source "$security" "$suite-security"
    fi
}

# base_is_usable: whether the cached base is whole (its checksum, written
# once it was, matches) and younger than BASE_MAX_DAYS; says why not.
base_is_usable() {
    if [ ! -e "$base" ]; then
        return 1
    elif ! (cd "$cache" && sha256sum --quiet --check "${base##*/}.sha256") > /dev/null 2>&1; then
        echo "test-root.sh: the cached base $base is damaged or unfinished; making it again"
        return 1
    elif [ -n "$(find "$base" -mtime "+$((BASE_MAX_DAYS - 1))")" ]; then
        echo "test-root.sh: the cached base $base is older than $BASE_MAX_DAYS days; making it again"
        return 1
    fi
}

# make_base: debootstrap in a mount and process namespace of its own (the
# proc and sys it mounts in the new root end with it, however it ends),
# then the base as a tarball with its checksum beside it.
make_base() {
    echo "== making a $suite root with debootstrap (kept in $base) =="
    in_own_group "${MOUNT_NAMESPACE[@]}" --pid --fork --kill-child -- \
        debootstrap --variant=minbase \
        "$suite" "$work/base" "$mirror" > "$work/debootstrap.log" 2>&1 || {
        tail -n 20 "$work/debootstrap.log" >&2
        echo "test-root.sh: debootstrap failed; its log is $work/debootstrap.log" \
            "(kept with --keep)" >&2
        exit 1
    }
    rm -f "$work/base/etc/apt/sources.list"
    sources > "$work/base/etc/apt/sources.list.d/debian.sources"
    rm -f "$base" "$base.sha256"
    tar -C "$work/base" --numeric-owner -cf "$base.new" .
    mv "$base.new" "$base"
    (cd "$cache" && sha256sum "${base##*/}" > "${base##*/}.sha256.new" &&
        mv "${base##*/}.sha256.new" "${base##*/}.sha256")
    rm -rf --one-file-system -- "$work/base"
}

# One run at a time checks and makes the base; one that finds another at it
# says so and waits.
exec {cache_lock}> "$cache/$suite.lock"
if ! flock --nonblock "$cache_lock"; then
    echo "test-root.sh: another run is making or checking the $suite base in $cache; waiting for it"
    flock "$cache_lock"
fi
base_is_usable || make_base
flock --unlock "$cache_lock"
if [ "$base_only" = true ]; then
    echo "test-root.sh: the $suite base is ready: $base"
    exit 0
fi

echo "== a new $suite root in $root =="
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
if ! git -C "$REPO" -c safe.directory="$REPO" rev-parse --verify -q HEAD > /dev/null 2>&1; then
    # A tree without git (a source tarball unpacked): its files as they
    # are, what a build made there left out, in a root without git.
    echo "test-root.sh: $REPO is no git checkout; the root gets its files as they are"
    tarball=true
    mkdir "$root/root/marvolasol"
    tree_files "$REPO" | tar -C "$REPO" --null -T - -cf - | tar -C "$root/root/marvolasol" -xf -
elif [ "$tarball" = true ]; then
    mkdir "$root/root/marvolasol"
    git -C "$REPO" -c safe.directory="$REPO" archive --format=tar HEAD |
        tar -C "$root/root/marvolasol" -xf -
else
    git -c safe.directory="$REPO" clone --quiet --no-hardlinks "$REPO" "$root/root/marvolasol"
fi
# The mark of a throwaway root, in which a check may install packages.
touch "$root/.made-by-test-root.sh"

# link_or_copy FROM TO: TO as a hard link to FROM, or a copy where no link
# can be made (another file system).
link_or_copy() {
    ln -f -- "$1" "$2" 2> /dev/null || cp -f -- "$1" "$2"
}

# This run's own copy of the cached packages (links where it can), so that
# runs at once never share apt's lock; what it downloads goes back to the
# cache at the end. Made under the cache's lock, as another run's
# save_downloads changes the archive under it.
mkdir "$work/archives"
flock "$cache_lock"
for package in "$archives"/*.deb; do
    [ ! -e "$package" ] || link_or_copy "$package" "$work/archives/${package##*/}"
done
flock --unlock "$cache_lock"
entries "$work/archives" > "$work/archives.seeded"

# in_root COMMAND...: COMMAND in the root, as root, with a new user's
# environment, in namespaces of its own: its own /proc, /sys, /dev/shm and
# the machine's devices, the packages it downloads in this run's archive.
# The root is a mount of its own, as a machine's / is (so that what runs in
# it can make mount namespaces of its own, as unshare does).
# With ROOT_YIELDS=true, everything in the root yields the CPU to whatever
# else runs (with --start-when, beside CI's suite).
ROOT_YIELDS=false
in_root() {
    in_own_group "${MOUNT_NAMESPACE[@]}" --pid --fork --kill-child -- bash -c '
        set -e
        root="$1" archives="$2" yields="$3"
        shift 3
        # The command is a session of its own, which the kernel schedules as
        # one group (autogroup) beside the others, whatever its niceness:
        # yielding is the group'"'"'s niceness, and the processes'"'"'. And
        # apt runs dpkg without a terminal of its own, which would make it a
        # session, and so a group, of its own again.
        yield=()
        if [ "$yields" = true ]; then
            echo 19 > /proc/self/autogroup 2> /dev/null || true
            renice -n 19 -p "$$" > /dev/null
            echo "Dpkg::Use-Pty \"0\";" > "$root/.test-root-yields.conf"
            yield=(APT_CONFIG=/.test-root-yields.conf)
        fi
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        chroot "$root" chown _apt /var/cache/apt/archives/partial 2> /dev/null || true
        exec chroot "$root" env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            ${yield[@]+"${yield[@]}"} "$@"
    ' test-root "$root" "$work/archives" "$ROOT_YIELDS" "$@"
}

# save_downloads [--keep-all]: what apt no longer offers leaves the cached
# archive (apt's autoclean in the root, whose lists are new), and what this
# run downloaded joins it. Once a run. With --keep-all (a run cut short,
# whose lists may be missing or old, with which autoclean would take
# everything), nothing leaves.
save_downloads() {
    if [ "${1:-}" != --keep-all ]; then
        in_root apt-get autoclean -qq > /dev/null 2>&1 || return 0
    fi
    flock "$cache_lock"
    local name
    if [ "${1:-}" != --keep-all ]; then
        only_in "$work/archives.seeded" <(entries "$work/archives") | while IFS= read -r name; do
            rm -f -- "$archives/$name"
        done
    fi
    # (A run that downloaded nothing new, as with a whole cache, is no
    # failure: grep then finds no line.)
    only_in <(entries "$work/archives") "$work/archives.seeded" | { grep '\.deb$' || true; } |
        while IFS= read -r name; do
            [ -e "$archives/$name" ] || link_or_copy "$work/archives/$name" "$archives/$name"
        done
    flock --unlock "$cache_lock"
    # (Only now: a TERM during the autoclean, or the copy, still finds them
    # to keep.)
    downloads_saved=true
}

# apt_update_in_root: apt's lists in the root. A mirror that serves a frozen
# copy of a release (its Release files past their Valid-Until date) is
# accepted in this root's own apt configuration, and said so; the machine's
# is not touched.
apt_update_in_root() {
    local log="$work/apt-update.log"
    in_root apt-get update -qq > "$log" 2>&1 && return 0
    grep -q 'is expired\|is not valid yet' "$log" || { cat "$log" >&2; return 1; }
    echo "test-root.sh: the mirror's $suite lists are past their Valid-Until date (a frozen copy);" \
        "this root's apt does not check it"
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99frozen-mirror"
    in_root apt-get update -qq
}

# prepare: the lists, git (for a clone), and with --start-when the suite's
# packages too. (Called where a failure does not stop the script by
# itself: each step says so.)
prepare() {
    apt_update_in_root || return 1
    if [ "$tarball" = false ]; then
        echo "== git, with which the checkout would have been cloned =="
        in_root bash -c 'export DEBIAN_FRONTEND=noninteractive
            apt-get install -y -qq --no-install-recommends git ca-certificates > /dev/null' ||
            return 1
    fi
    if [ -n "$start_when" ]; then
        echo "== the suite's packages (test.sh --packages-only) =="
        in_root bash -c 'cd /root/marvolasol && exec scripts/test.sh --packages-only' || return 1
    fi
}

if [ -z "$start_when" ]; then
    prepare || exit 1
else
    # Beside another suite (CI's on the machine, whose programs' frame times
    # its tests measure): the root's installs take only what that leaves.
    ROOT_YIELDS=true
    prepare > "$work/prepare.log" 2>&1 || {
        cat "$work/prepare.log"
        echo "test-root.sh: preparing the $suite root failed" >&2
        exit 1
    }
    ROOT_YIELDS=false
    while [ ! -s "$start_when" ]; do
        sleep 1
    done
    cat "$work/prepare.log"
    if [ "$(cat "$start_when")" != go ]; then
        # What it downloaded is kept all the same, for the next run.
        save_downloads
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

echo "== scripts/test.sh in the $suite root$([ "$tarball" = false ] || echo ", from a source tarball") =="
status=0
in_root bash -c 'cd /root/marvolasol && exec scripts/test.sh' || status=$?
if [ "$status" -eq 0 ]; then
    echo "== scripts/test.sh --desktops in the $suite root =="
    in_root bash -c 'cd /root/marvolasol && exec scripts/test.sh --desktops' || status=$?
fi
save_downloads
exit "$status"
