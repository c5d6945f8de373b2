#!/usr/bin/env bash
# The other-release script's own care, around the base it makes with
# debootstrap: a debootstrap stands in for the real one (first on PATH: a
# few files for a base, or a failure, or a long run that mounts in the new
# root), so that each case takes seconds, not a download. Under a TMPDIR and
# a cache with spaces in their paths, each case with a cache of its own:
#   - a damaged cached base (truncated) is found and made again, and so is
#     one past its age;
#   - two runs at once with an empty cache: the base is made once, the other
#     run says in one line that it waits;
#   - --keep after a failed debootstrap names no root that was never made;
#   - a KILL while debootstrap mounts leaves no mount on the machine, and
#     TERMs again and again while it cleans up still let the cleanup run to
#     its end (exit 143, nothing left in TMPDIR);
#   - a TERM while it prepares the root keeps what it downloaded, and so
#     does a TERM while apt's autoclean runs at the end;
#   - from a tree without git (a source tarball's), the root gets the
#     tree's files, but what a build made;
#   - a mount left in its folder is seen, and the folder left as it is.
# It needs root and mount namespaces, as the script does; where there are
# none, it checks that the script says so.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/tests/output_folder_checks.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "test_root_script_test.sh: not run: test-root.sh needs root"
    exit 77
fi
# Where no mount namespace can be made (a chroot, a container), the script
# says so in one line, and the cases that need one do not run.
if ! mount_namespace; then
    status=0
    said="$("$repo/scripts/test-root.sh" bookworm 2>&1 > /dev/null)" || status=$?
    [ "$status" -eq 1 ] && [ "$(echo "$said" | wc -l)" -eq 1 ] &&
        grep -qF "$MOUNT_NAMESPACE_PROBLEM" <<< "$said" || {
        echo "test_root_script_test.sh: without mount namespaces, test-root.sh said (status $status): $said" >&2
        exit 1
    }
    echo "test_root_script_test.sh: not run: $MOUNT_NAMESPACE_PROBLEM (test-root.sh says so)"
    exit 77
fi
scratch="$(mktemp -d)"
on_exit 'mounts_below "$scratch" | while IFS= read -r m; do umount -l "$m"; done; rm -rf "$scratch"'
suite=bookworm

# The stand-in: STUB_MODE make (a base of a few files; with STUB_HOLD, only
# once that file is there, at most a minute later), fail, mount (a tmpfs on
# the new root's proc, as debootstrap mounts proc there, then a minute's
# wait that ignores TERM for a while), apt (a base that runs an apt-get of
# the test's own, whose first call downloads and then takes its time: the
# lists' update, which every run makes, from a checkout or a tarball),
# autoclean (the same, whose first call downloads and ends, and whose
# autoclean says so in /autocleaning and then takes its time), or runs (the
# same root, its apt-get doing nothing).
# Each call appends the new root's path to STUB_CALLS.
mkdir "$scratch/bin"
cat > "$scratch/bin/debootstrap" << 'EOF'
#!/usr/bin/env bash
set -eu
target="${@: -2:1}"
echo "$target" >> "$STUB_CALLS"
case "$STUB_MODE" in
make)
    if [ -n "${STUB_HOLD:-}" ]; then
        for _ in $(seq 600); do
            [ -e "$STUB_HOLD" ] && break
            sleep 0.1
        done
    fi
    mkdir -p "$target/etc/apt/sources.list.d" "$target/proc"
    echo stub > "$target/etc/debian_version"
    ;;
fail)
    echo "E: Couldn't download release file" >&2
    exit 1
    ;;
mount)
    mkdir -p "$target/proc"
    mount -t tmpfs stub "$target/proc"
    trap '' TERM
    sleep 60
    ;;
apt | autoclean | runs)
    # A root that runs: bash, env and sleep with their libraries, and an
    # apt-get whose update downloads a package and then takes its time
    # (apt), or whose autoclean does (autoclean).
    mkdir -p "$target/etc/apt/sources.list.d" "$target/proc" "$target/sys" "$target/dev" \
        "$target/tmp" "$target/root" "$target/var/cache/apt/archives/partial"
    for program in bash env sleep; do
        path="$(command -v "$program")"
        cp -L --parents "$path" "$target"
        ldd "$path" | grep -o '/[^ ]*' | while read -r library; do
            cp -L --parents "$library" "$target"
        done
    done
    mkdir -p "$target/usr/bin"
    [ -e "$target/usr/bin/bash" ] || ln -s "$(command -v bash)" "$target/usr/bin/bash"
    cat > "$target/usr/bin/apt-get" << APT
#!/usr/bin/env bash
case " \$* " in
*" update "*)
    [ "$STUB_MODE" = runs ] && exit 0
    echo stub > /var/cache/apt/archives/stub-package_1_amd64.deb
    [ "$STUB_MODE" = autoclean ] || exec sleep 60
    ;;
*" autoclean "*)
    if [ "$STUB_MODE" = autoclean ]; then
        echo autoclean > /autocleaning
        exec sleep 60
    fi
    ;;
esac
APT
    chmod +x "$target/usr/bin/apt-get"
    echo stub > "$target/etc/debian_version"
    ;;
esac
EOF
chmod +x "$scratch/bin/debootstrap"

# until_called CASE: waits (up to 10 s) until debootstrap has been called in CASE.
until_called() {
    local tries
    for tries in $(seq 100); do
        [ "$(calls "$1")" -eq 1 ] && return 0
        sleep 0.1
    done
    fail "debootstrap was never called in $1"
}

# mounts_below DIR: the mount points at or below DIR on the machine, as
# mountinfo writes them (a space as \040, decoded here).
mounts_below() {
    awk '{print $5}' /proc/self/mountinfo | sed 's/\\040/ /g' | grep -F -- "$1" || true
}

# root_script CASE ARGS...: test-root.sh with the stand-in, a cache and a
# TMPDIR of the case's own, both with a space in their path; it dies with
# this test. Started in the background, the job is the script itself (exec),
# so that $! is its pid.
root_script() {
    local case="$1"
    shift
    mkdir -p "$scratch/$case/cache dir" "$scratch/$case/tmp dir"
    PATH="$scratch/bin:$PATH" XDG_CACHE_HOME="$scratch/$case/cache dir" \
        TMPDIR="$scratch/$case/tmp dir" STUB_CALLS="$scratch/$case/calls" \
        exec setpriv --pdeathsig KILL "$repo/scripts/test-root.sh" "$suite" "$@"
}
# The same, waited for.
run_root_script() { (root_script "$@"); }
base() { echo "$scratch/$1/cache dir/marvolasol/roots/$suite-minbase.tar"; }
calls() { cat "$scratch/$1/calls" 2> /dev/null | wc -l; }
fail() { echo "test_root_script_test.sh: $*" >&2; exit 1; }

# A base is made, checked and kept: a second run makes none.
STUB_MODE=make run_root_script fresh --base-only > "$scratch/out"
STUB_MODE=make run_root_script fresh --base-only > "$scratch/out"
[ "$(calls fresh)" -eq 1 ] || fail "a whole cached base was made again"

# Damaged (cut short) or too old: found, and made again.
truncate -s 100 "$(base fresh)"
STUB_MODE=make run_root_script fresh --base-only > "$scratch/out"
grep -q 'is damaged or unfinished; making it again' "$scratch/out" || fail "a truncated base went unseen: $(cat "$scratch/out")"
[ "$(calls fresh)" -eq 2 ] || fail "the truncated base was not made again"
(cd "$(dirname "$(base fresh)")" && sha256sum --quiet --check "$suite-minbase.tar.sha256") ||
    fail "the base made again does not match its checksum"
touch -d '8 days ago' "$(base fresh)"
STUB_MODE=make run_root_script fresh --base-only > "$scratch/out"
grep -q 'is older than 7 days; making it again' "$scratch/out" || fail "an old base went unseen: $(cat "$scratch/out")"

# Two runs at once, an empty cache: one makes the base, the other waits.
# The first holds the cache in debootstrap until the second has said that
# it waits (however slowly the second starts on a busy machine).
STUB_MODE=make STUB_HOLD="$scratch/together.go" root_script together --base-only > "$scratch/first" 2>&1 &
first=$!
until_called together
STUB_MODE=make root_script together --base-only > "$scratch/second" 2>&1 &
second=$!
for _ in $(seq 600); do
    grep -q 'another run is making or checking' "$scratch/second" && break
    sleep 0.1
done
touch "$scratch/together.go"
wait "$second" || fail "the second run failed: $(cat "$scratch/second")"
wait "$first" || fail "the first run failed: $(cat "$scratch/first")"
[ "$(calls together)" -eq 1 ] || fail "two runs at once made the base $(calls together) times"
[ "$(grep -c 'another run is making or checking the bookworm base' "$scratch/second")" -eq 1 ] ||
    fail "the run that waited did not say so in one line: $(cat "$scratch/second")"

# --keep after a failed debootstrap: no root to name, the log kept.
if STUB_MODE=fail run_root_script failed --keep > "$scratch/out" 2>&1; then
    fail "a failed debootstrap was not a failure"
fi
grep -q 'the root is kept' "$scratch/out" && fail "--keep named a root never made: $(cat "$scratch/out")"
grep -q 'no root was made; what there is (logs) is kept in' "$scratch/out" || fail "--keep did not say what it kept: $(cat "$scratch/out")"
[ -s "$(echo "$scratch/failed/tmp dir"/marvolasol-*/debootstrap.log)" ] || fail "debootstrap's log was not kept"

# Killed while debootstrap has its proc mounted: nothing stays mounted.
STUB_MODE=mount root_script killed > /dev/null 2>&1 &
run=$!
until_called killed
sleep 0.5
kill -KILL "$run"
wait "$run" 2> /dev/null || true
sleep 0.5
left="$(mounts_below "$scratch/killed")"
[ -z "$left" ] || fail "a KILL left mounted: $left"
left="$(processes_in "$scratch/killed")"
[ -z "$left" ] || fail "debootstrap still runs after the KILL: $left"

# TERMs every 0.05 s while debootstrap runs: the cleanup, which ends
# debootstrap's group and waits for it, runs to its end and removes the
# folder.
STUB_MODE=mount root_script termed > "$scratch/termed.out" 2>&1 &
run=$!
until_called termed
sleep 0.5
term_until_ended "$run" 0.05
[ "$ENDED_WITH" -eq 143 ] || fail "TERMed, it ended with $ENDED_WITH"
[ -z "$(ls -A "$scratch/termed/tmp dir")" ] || fail "TERMed, it left in TMPDIR: $(ls -A "$scratch/termed/tmp dir"): $(cat "$scratch/termed.out")"
[ -z "$(mounts_below "$scratch/termed")" ] || fail "TERMed, it left mounted: $(mounts_below "$scratch/termed")"

# TERMed while it prepares the root (apt has downloaded and goes on): what
# it downloaded joins the cache all the same, and its folder goes.
STUB_MODE=apt root_script prepared > "$scratch/prepared.out" 2>&1 &
run=$!
for _ in $(seq 600); do
    compgen -G "$scratch/prepared/tmp dir/marvolasol-$suite.*/archives/stub-package_1_amd64.deb" \
        > /dev/null && break
    sleep 0.1
done
compgen -G "$scratch/prepared/tmp dir/marvolasol-$suite.*/archives/stub-package_1_amd64.deb" \
    > /dev/null || fail "the root's install never downloaded: $(cat "$scratch/prepared.out")"
kill -TERM "$run"
wait "$run" 2> /dev/null || true
[ -e "$scratch/prepared/cache dir/marvolasol/roots/$suite-archives/stub-package_1_amd64.deb" ] ||
    fail "TERMed while it prepared, it lost what it downloaded: $(cat "$scratch/prepared.out")"
[ -z "$(ls -A "$scratch/prepared/tmp dir")" ] ||
    fail "TERMed while it prepared, it left in TMPDIR: $(ls -A "$scratch/prepared/tmp dir")"

# TERMed while apt's autoclean runs at the end (the suite in the root has
# failed at once, which the stand-in's root cannot run): what it
# downloaded joins the cache all the same (it was taken as kept before the
# autoclean had run, and lost).
STUB_MODE=autoclean root_script cleaning > "$scratch/cleaning.out" 2>&1 &
run=$!
for _ in $(seq 600); do
    compgen -G "$scratch/cleaning/tmp dir/marvolasol-$suite.*/root/autocleaning" > /dev/null && break
    sleep 0.1
done
compgen -G "$scratch/cleaning/tmp dir/marvolasol-$suite.*/root/autocleaning" > /dev/null ||
    fail "apt's autoclean never ran in the root: $(cat "$scratch/cleaning.out")"
kill -TERM "$run"
wait "$run" 2> /dev/null || true
[ -e "$scratch/cleaning/cache dir/marvolasol/roots/$suite-archives/stub-package_1_amd64.deb" ] ||
    fail "TERMed during the autoclean, it lost what it downloaded: $(cat "$scratch/cleaning.out")"

# From a tree without git, as a source tarball unpacks (a copy of this
# one's files, with a build folder of its own): the root gets the tree's
# files as they are, but the build folder, and no git (it took the tree
# with git clone, and failed, "repository does not exist").
tree="$scratch/a tarball's tree"
mkdir "$tree"
copy_checkout "$repo" "$tree"
rm -rf "$tree/.git"
mkdir "$tree/build"
echo made > "$tree/build/made-by-a-build"
echo "a change not committed" >> "$tree/README.md"
status=0
(mkdir -p "$scratch/untracked/cache dir" "$scratch/untracked/tmp dir"
    PATH="$scratch/bin:$PATH" XDG_CACHE_HOME="$scratch/untracked/cache dir" \
        TMPDIR="$scratch/untracked/tmp dir" STUB_CALLS="$scratch/untracked/calls" STUB_MODE=runs \
        exec setpriv --pdeathsig KILL "$tree/scripts/test-root.sh" "$suite" --keep) \
    > "$scratch/untracked.out" 2>&1 || status=$?
kept="$(echo "$scratch/untracked/tmp dir"/marvolasol-*/root/root/marvolasol)"
[ -f "$kept/CMakeLists.txt" ] && [ ! -e "$kept/build" ] && [ ! -e "$kept/.git" ] &&
    [ "$(tail -n1 "$kept/README.md")" = "a change not committed" ] ||
    fail "from a tree without git, the root did not get its files (status $status): $(cat "$scratch/untracked.out")"
grep -q 'is no git checkout; the root gets its files as they are' "$scratch/untracked.out" ||
    fail "from a tree without git, it did not say so: $(cat "$scratch/untracked.out")"
rm -rf "$scratch/untracked"

# A mount in its folder that is not its own (here, made from outside while
# it runs) is seen through the space in the path: the folder is left.
STUB_MODE=mount root_script guarded > "$scratch/out" 2>&1 &
run=$!
until_called guarded
target="$(cat "$scratch/guarded/calls")"
mkdir -p "$target/outside"
mount -t tmpfs outside "$target/outside"
kill -TERM "$run"
wait "$run" 2> /dev/null || true
grep -q 'something is still mounted in' "$scratch/out" || fail "a mount in its folder went unseen: $(cat "$scratch/out")"
[ -e "$target/outside" ] || fail "its folder was removed around a mount"
umount "$target/outside"
echo "test-root.sh: a damaged and an old base made again; two runs at once, one base;" \
    "--keep after a failure; a KILL and TERMs mid-debootstrap leave nothing; a TERM while it" \
    "prepares, or while apt cleans at the end, keeps its downloads; a tree without git taken" \
    "as it is; a mount seen"
