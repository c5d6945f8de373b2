#!/usr/bin/env bash
# Checks the Debian package as Debian's own tools check one, in clean roots
# of SUITE (bookworm for Debian 12, trixie for 13, or any debootstrap knows),
# and prints the built .deb's path as its last line:
#   - the source package (3.0 (quilt)) made from this tree as a release
#     makes it: the tree's files as the upstream tarball, then the .dsc and
#     the Debian tarball;
#   - built by sbuild in a root of its own (--chroot-mode=unshare), where
#     lintian checks the source and the binary package: --pedantic, every
#     tag shown (-I -E), none allowed;
#   - its tests (debian/tests) run by autopkgtest on the built package, in a
#     root of their own (autopkgtest-virt-unshare);
#   - piuparts: installed, upgraded from the changelog's previous release
#     (built from this tree with that entry on top), purged, leaving
#     nothing. It needs root, which can mount and make device nodes; without
#     root it says so, and the rest runs.
#
#   scripts/debian-check.sh SUITE [--output DIR]       (default build-debian/)
#
# The roots come from one tarball of SUITE's build essentials (mmdebstrap),
# kept in ${XDG_CACHE_HOME:-~/.cache}/marvolasol/debian and made again when
# older than a week. The build is dated by SOURCE_DATE_EPOCH where it is set
# (else by the last commit, or the tree's newest file), as package.sh's is:
# of the machine's own release, the two give the same .deb bytes.
#
# sbuild and autopkgtest map the ids of their roots through the building
# user's subordinate ids (/etc/subuid, /etc/subgid). Where root has none
# there, the checks run in a mount namespace of their own in which copies of
# those files give it a range (the machine's files are not changed); any
# other user without one is told to add one.
#
# It works in a folder of its own inside DIR, marvolasol-debian-SUITE/, as
# the other scripts do: one it did not make is refused, a second run
# meanwhile is refused, and Ctrl-C, a TERM or a failed step ends the whole
# check with it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

suite=""
options=()
while [ $# -gt 0 ]; do
    case "$1" in
    --output) options+=("$1" "${2:-}"); shift $(($# > 1 ? 2 : 1)) ;;
    -h | --help) usage ;;
    -*) echo "debian-check.sh: unknown argument '$1'" >&2; usage ;;
    *)
        [ -z "$suite" ] || { echo "debian-check.sh: one suite at a time ('$suite', '$1')" >&2; usage; }
        suite="$1"
        shift
        ;;
    esac
done
[ -n "$suite" ] || usage
require_suite_name debian-check.sh "$suite"
parse_output_option "$REPO/build-debian" ${options[@]+"${options[@]}"}

ensure_packages "${PACKAGE_PACKAGES[@]}" "${DEBIAN_QA_PACKAGES[@]}"
mirror="$(debian_mirrors | head -n1)"
if [ -z "$mirror" ]; then
    echo "debian-check.sh: apt reads from no Debian mirror here" >&2
    exit 1
fi
# The user's subordinate ids, or root's given here.
user="$(id -un)"
own_subids=false
if ! grep -q "^$user:" /etc/subuid 2> /dev/null || ! grep -q "^$user:" /etc/subgid 2> /dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "debian-check.sh: sbuild and autopkgtest need a range of subordinate ids for $user" \
            "(add one to /etc/subuid and /etc/subgid, as usermod --add-subuids does)" >&2
        exit 1
    fi
    if ! mount_namespace; then
        echo "debian-check.sh: root has no subordinate ids, and $MOUNT_NAMESPACE_PROBLEM" >&2
        exit 1
    fi
    own_subids=true
fi

end_groups_on_exit
own_tmpdir
work="$OUTPUT/marvolasol-debian-$suite"
claim_folder "$work"
source_date_epoch "$(inside_tree "$work")"
version="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Version)"
upstream="${version%-*}"
distribution="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -S Distribution)"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
tree="marvolasol-$upstream"
remove_earlier_run source build autopkgtest piuparts logs
made_here source build autopkgtest piuparts logs
mkdir "$work/source" "$work/build" "$work/piuparts" "$work/logs"
log="$work/logs/check.log"

# step DESCRIPTION LOG COMMAND...: a step of the check, its output in LOG;
# on failure, the log's end and a stop.
step() {
    local what="$1" into="$2"
    shift 2
    echo "== $what"
    in_own_group "$@" >> "$into" 2>&1 || {
        tail -n 40 "$into" >&2
        echo "debian-check.sh: $what failed; the whole log is $into" >&2
        exit 1
    }
}

# SUBIDS: what a command runs under where the user has subordinate ids: a
# mount namespace whose /etc/subuid and /etc/subgid give root a range above
# every one the machine's own give, where root has none; nothing otherwise.
SUBIDS=()
if [ "$own_subids" = true ]; then
    for file in subuid subgid; do
        given="$(cat "/etc/$file" 2> /dev/null || true)"
        {
            [ -z "$given" ] || printf '%s\n' "$given"
            printf '%s\n' "$given" | awk -F: -v user="$user" 'BEGIN { top = 100000 }
                NF == 3 && $2 + $3 > top { top = $2 + $3 }
                END { print user ":" top ":65536" }'
        } > "$OWN_TMPDIR/$file"
    done
    SUBIDS=("${MOUNT_NAMESPACE[@]}" -- bash -c 'mount --bind "$1/subuid" /etc/subuid &&
        mount --bind "$1/subgid" /etc/subgid && shift && exec "$@"' with-subids "$OWN_TMPDIR")
fi

# The root's tarball: SUITE's build essentials, without device nodes (an
# unprivileged root makes none), gzip-compressed (piuparts reads no other).
cache="${XDG_CACHE_HOME:-$HOME/.cache}/marvolasol/debian"
tarball="$cache/$suite-buildd.tar.gz"
mkdir -p "$cache"
exec {cache_lock}> "$cache/$suite.lock"
if ! flock --nonblock "$cache_lock"; then
    echo "debian-check.sh: another run is making the $suite root's tarball; waiting for it"
    flock "$cache_lock"
fi
if [ ! -s "$tarball" ] || [ -n "$(find "$tarball" -mtime +6)" ]; then
    rm -f "$tarball"
    step "the $suite root's tarball (mmdebstrap, kept in $cache)" "$work/logs/mmdebstrap.log" \
        mmdebstrap --variant=buildd --skip=output/mknod "$suite" "$tarball.new.tar.gz" "$mirror"
    mv -f "$tarball.new.tar.gz" "$tarball"
fi
flock --unlock "$cache_lock"

# The source package, as a release makes it: the tree's files as its
# upstream tarball (in the release, the source tarball itself), each with
# the build's time, as git archive gives each the commit's (and package.sh
# its copy's).
echo "== the source package"
mkdir "$work/source/$tree"
tree_files "$REPO" "$(inside_tree "$work")" | tar -C "$REPO" --null -T - -cf - |
    tar -C "$work/source/$tree" -xf -
find "$work/source/$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" -- {} +
tar -C "$work/source" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --format=gnu -cf - "$tree" | gzip -n -9 > "$work/source/marvolasol_$upstream.orig.tar.gz"
step "dpkg-source" "$log" env -C "$work/source" dpkg-source -b "$tree"
dsc="$work/source/marvolasol_$version.dsc"

# lintian everywhere with every tag shown and none allowed, but one:
# Debian 12's lintian knows policy up to 4.6.2 and says so of the package's
# Standards-Version, 4.7.2, the current policy, which Debian 13's lintian
# checks it against.
lintian_options=()
for option in --pedantic -I -E --fail-on=error,warning,info,pedantic,experimental \
    --suppress-tags=newer-standards-version; do
    lintian_options+=("--lintian-opt=$option")
done
step "sbuild in a $suite root, with lintian" "$log" ${SUBIDS[@]+"${SUBIDS[@]}"} \
    env -C "$work/build" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sbuild \
    --chroot-mode=unshare --chroot="$tarball" --dist="$distribution" --arch="$arch" \
    --no-source-only-changes --no-run-autopkgtest --no-run-piuparts --run-lintian \
    "${lintian_options[@]}" "$dsc"
build_log="$work/build/marvolasol_${version}_$arch.build"
if ! grep -qx 'Lintian: pass' "$build_log"; then
    sed -n '/^Running lintian/,/^+---/p' "$build_log" >&2
    echo "debian-check.sh: lintian in the $suite root found the tags above ($build_log)" >&2
    exit 1
fi
deb="$work/build/marvolasol_${version}_$arch.deb"
echo "   lintian: no tag on the source or the binary package"

# (apt's lists are not in the tarball: the testbed reads them first.)
step "autopkgtest in a $suite root" "$log" ${SUBIDS[@]+"${SUBIDS[@]}"} \
    autopkgtest --setup-commands "apt-get update" --output-dir "$work/autopkgtest" \
    "$deb" "$dsc" -- unshare --tarball "$tarball" --release "$suite"
sed -n '/@@@@ summary/,$p' "$work/autopkgtest/log" | tail -n +2 | sed 's/^/   /'

if [ "$(id -u)" -ne 0 ]; then
    echo "   piuparts not run: it needs root, to mount and to make device nodes"
else
    # The release before, from this tree: its changelog entry on top, and
    # its source format (a version without a Debian revision is native).
    echo "== piuparts in a $suite root: installed, upgraded from the release before, purged"
    previous="$(dpkg-parsechangelog -l "$REPO/debian/changelog" -o 1 -c 1 -S Version)"
    if [ -z "$previous" ]; then
        echo "   (no release before: installed and purged)"
    else
        mkdir "$work/piuparts/$tree" "$work/piuparts/repo"
        cp -a "$work/source/$tree/." "$work/piuparts/$tree/"
        sed -i '1,/^ -- /d' "$work/piuparts/$tree/debian/changelog"
        sed -i '1{/^$/d}' "$work/piuparts/$tree/debian/changelog"
        [ "${previous%-*}" != "$previous" ] || echo "3.0 (native)" > "$work/piuparts/$tree/debian/source/format"
        step "the release before, $previous" "$work/logs/previous.log" env -C "$work/piuparts/$tree" \
            dpkg-buildpackage -b -us -uc -d
        cp "$work/piuparts/marvolasol_${previous}_$arch.deb" "$work/piuparts/repo/"
        (cd "$work/piuparts/repo" && dpkg-scanpackages . > Packages 2> /dev/null)
    fi
    repo=()
    [ -z "$previous" ] || repo=(--bindmount="$work/piuparts/repo"
        --extra-repo="deb [trusted=yes] file://$work/piuparts/repo ./")
    # (Debian 13's debconf leaves /var/cache/debconf/tmp.ci behind, which
    # Debian 12's piuparts does not know to ignore: it fails any package,
    # an empty one too, in a Debian 13 root.)
    step "piuparts" "$work/logs/piuparts.log" piuparts --basetgz="$tarball" --distribution="$suite" \
        --mirror="$mirror" --ignore=/var/cache/debconf/tmp.ci/ ${repo[@]+"${repo[@]}"} "$deb"
    grep -E 'PASS: ' "$work/logs/piuparts.log" | sed 's/^.*INFO: /   /'
fi
echo "$deb"
