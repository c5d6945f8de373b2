#!/usr/bin/env bash
# The scripts' shared care for what they start and what they remove
# (scripts/common.sh), each case with small scripts of its own:
#   - a script that runs another, which runs a step that ignores TERM (as
#     release.sh runs package.sh): a TERM, INT or HUP to the outer one ends
#     every process of the tree, the step KILLed, and a caller reading the
#     output through a pipe sees its end;
#   - a step that ends and leaves a TERM-ignoring process in its group:
#     the process ends with the step;
#   - a first step that starts one in a session of its own: it ends with
#     the script, by the script's tag;
#   - lists of names compared under a UTF-8 locale: as bytes, as sorted;
#   - a new set replacing an earlier one: a Ctrl-C in the middle of the
#     swap leaves the new set whole, a full disk the earlier one;
#   - stop_pid on a child that ignores TERM, and on one that is stopped:
#     the script ends;
#   - the earlier run's names in a folder's mark: one with a slash, . or ..
#     is no name of ours, and what it names stays.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/common.sh"
scratch="$(mktemp -d)"
on_exit 'rm -rf "$scratch"'
fail() { echo "common_script_test.sh: $*" >&2; exit 1; }

# A process that ignores TERM (an ignored signal stays ignored across exec)
# and writes its id to the file it is given.
cat > "$scratch/stubborn" << 'EOF'
#!/usr/bin/env bash
trap '' TERM
echo "$$" > "$1"
exec sleep 300
EOF
# inner: a script with a step that ignores TERM, in a group of its own.
cat > "$scratch/inner" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
end_groups_on_exit
in_own_group "$scratch/stubborn" "\$1"
EOF
# outer: a script that runs inner in a group of its own.
cat > "$scratch/outer" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
end_groups_on_exit
echo "outer \$\$"
in_own_group "$scratch/inner" "\$1"
EOF
# leftover: a step that starts a TERM-ignoring process in its group and
# ends; then the script says whether that process outlived the step.
cat > "$scratch/leftover" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
end_groups_on_exit
in_own_group bash -c '"$scratch/stubborn" "\$1" & for _ in \$(seq 100); do [ -s "\$1" ] && exit 0; sleep 0.1; done' step "\$1"
if process_working "\$(cat "\$1")"; then echo "left running"; else echo "ended with the step"; fi
EOF
# escaper: a script whose first step starts a TERM-ignoring process in a
# session of its own (out of the step's group, as a daemon leaves it) and
# ends; only the script's tag can find that process then.
cat > "$scratch/escaper" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
end_groups_on_exit
in_own_group bash -c 'setsid "$scratch/stubborn" "\$1" < /dev/null > /dev/null 2>&1 & for _ in \$(seq 100); do [ -s "\$1" ] && exit 0; sleep 0.1; done' step "\$1"
EOF
# stopper MODE: a script that starts a child that ignores TERM (or is
# stopped), and stops it with stop_pid on its way out.
cat > "$scratch/stopper" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
child=""
on_exit 'stop_pid "\$child"'
"$scratch/stubborn" "\$2" &
child=\$!
for _ in \$(seq 100); do [ -s "\$2" ] && break; sleep 0.1; done
[ "\$1" != stopped ] || kill -STOP "\$child"
exit 0
EOF
chmod +x "$scratch/stubborn" "$scratch/inner" "$scratch/outer" "$scratch/leftover" \
    "$scratch/escaper" "$scratch/stopper"

# wait_for_file FILE: until FILE has something in it, up to 10 s.
wait_for_file() {
    local tries
    for tries in $(seq 100); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    fail "$1 was never written"
}

# gone_within SECONDS PID: whether process PID has ended (or is a zombie)
# within SECONDS.
gone_within() {
    local tries
    for tries in $(seq $(($1 * 10))); do
        process_working "$2" || return 0
        sleep 0.1
    done
    return 1
}

# A caller reads the outer script's output through a pipe, as $(...) or a
# CI log does; it sees the end once the tree has ended. TERM and HUP go to
# the outer script alone (a supervisor's, a closed terminal's), INT to the
# caller's whole process group, as a terminal's Ctrl-C does. (Each caller
# in a group of its own, in which INT is not ignored, as it is in a
# background job without job control; tied to this test.)
for signal in TERM INT HUP; do
    pids="$scratch/$signal.pid"
    # (INT set back to its default first: one ignored when this test was
    # started, as in a background job, would be ignored all the way down.)
    set -m
    setpriv --pdeathsig KILL python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' bash -c '"$1" "$2" | cat > "$3"; echo done >> "$3.done"' \
        caller "$scratch/outer" "$pids" "$scratch/$signal.out" &
    caller=$!
    set +m
    wait_for_file "$pids"
    wait_for_file "$scratch/$signal.out"
    outer="$(sed -n 's/^outer //p' "$scratch/$signal.out")"
    if [ "$signal" = INT ]; then
        kill -INT -- "-$caller"
    else
        kill "-$signal" "$outer"
    fi
    gone_within 20 "$caller" ||
        fail "$signal: the caller saw no end of the output 20 s after the outer script got it"
    wait "$caller" || true
    ! process_working "$(cat "$pids")" ||
        fail "$signal: the step that ignores TERM outlived the scripts"
done

: > "$scratch/left.pid"
setpriv --pdeathsig KILL "$scratch/leftover" "$scratch/left.pid" > "$scratch/left.out"
[ "$(cat "$scratch/left.out")" = "ended with the step" ] ||
    fail "a process the step left in its group outlived the step"

# A first step's escaped process ends with its script: tagged before the
# step was forked, and ended by its tag (nothing else reaches it: it is in
# no group of the script's, and no death signal of the step's is its own).
: > "$scratch/escaped.pid"
setpriv --pdeathsig KILL "$scratch/escaper" "$scratch/escaped.pid"
escaped="$(cat "$scratch/escaped.pid")"
[ -n "$escaped" ] || fail "the escaper's step never started its process"
if ! gone_within 5 "$escaped"; then
    kill -KILL "$escaped"
    fail "a process the first step started in a session of its own outlived the script"
fi

# Lists of real package file names compared under a UTF-8 locale of the
# user's (made here by localedef), where their order is not the bytewise
# one entries gives: only the names one folder lacks, and no failure.
localedef -i en_US -f UTF-8 "$scratch/en_US.UTF-8" 2> /dev/null ||
    fail "localedef could not make en_US.UTF-8 (the locales package missing?)"
mkdir "$scratch/kept" "$scratch/now"
for name in gir1.2-geoclue-2.0_2.7.0-3+b1_amd64.deb geoclue-2.0_2.7.0-3+b1_amd64.deb \
    libgeoclue-2-0_2.7.0-3+b1_amd64.deb lib32gcc-s1_12.2.0-14_amd64.deb libc6_2.36-9_amd64.deb \
    libc6-dev_2.36-9_amd64.deb libc-bin_2.36-9_amd64.deb; do
    : > "$scratch/kept/$name"
done
for name in geoclue-2.0_2.7.0-3+b1_amd64.deb libgeoclue-2-0_2.7.0-3+b1_amd64.deb \
    gir1.2-geoclue-2.0_2.7.0-3+b1_amd64.deb libc6_2.36-9+deb12u1_amd64.deb \
    libc6-dev_2.36-9+deb12u1_amd64.deb libc-bin_2.36-9+deb12u1_amd64.deb; do
    : > "$scratch/now/$name"
done
[ "$(LOCPATH="$scratch" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
    sort <<< $'libc-bin_1\nlibc6_1' | head -n1)" = "libc6_1" ] ||
    fail "the test's locale sorts as the bytes do, and would prove nothing"
gone="$(LOCPATH="$scratch" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 bash -c \
    'set -euo pipefail; source "$1/scripts/common.sh"; only_in <(entries "$2/kept") <(entries "$2/now")' \
    only-in "$repo" "$scratch")" || fail "only_in failed under en_US.UTF-8"
[ "$gone" = $'lib32gcc-s1_12.2.0-14_amd64.deb\nlibc-bin_2.36-9_amd64.deb\nlibc6-dev_2.36-9_amd64.deb\nlibc6_2.36-9_amd64.deb' ] ||
    fail "only_in under en_US.UTF-8 named: $gone"

for mode in ignores stopped; do
    setpriv --pdeathsig KILL "$scratch/stopper" "$mode" "$scratch/$mode.pid" &
    script=$!
    gone_within 20 "$script" || fail "stop_pid did not end a child that $mode TERM in 20 s"
    wait "$script" || true
    ! process_working "$(cat "$scratch/$mode.pid")" || fail "a child that $mode TERM outlived stop_pid"
done

# The mark names files of the user's, inside the folder and out of it, as
# a damaged or planted mark might; only the plain names of the run's own
# go, also when a new set replaces them.
folder="$scratch/out/made"
mkdir -p "$folder/sub" "$scratch/out/kept"
echo mine > "$scratch/out/victim"
echo mine > "$folder/sub/file"
echo mine > "$scratch/out/kept/file"
echo old > "$folder/ours"
for replacing in false true; do
    FOLDER_MARK="$folder/.made-by-test"
    printf '%s\n' ../victim sub/file . .. ../kept ours > "$FOLDER_MARK"
    if [ "$replacing" = true ]; then
        mkdir -p "$scratch/new"
        echo new > "$scratch/new/other"
        replace_earlier_run "$scratch/new" other
        [ "$(cat "$folder/other")" = new ] || fail "replace_earlier_run did not move the new file in"
        [ "$(cat "$FOLDER_MARK")" = other ] || fail "the mark does not hold the new set: $(cat "$FOLDER_MARK")"
    else
        remove_earlier_run
    fi
    [ ! -e "$folder/ours" ] || fail "the earlier run's file stayed"
    [ "$(cat "$scratch/out/victim")" = mine ] && [ "$(cat "$folder/sub/file")" = mine ] &&
        [ "$(cat "$scratch/out/kept/file")" = mine ] || fail "a name with a slash or a dot was removed"
    [ -d "$folder" ] || fail "'.' in the mark removed the folder"
    echo old > "$folder/ours"
done

# A new set replacing an earlier one: a Ctrl-C (the INT to the whole
# foreground group) in the middle of the swap, while a rename waits, lets
# the swap end (exit 130), and the folder holds the new set, whose sums
# check; the new set's copy is never left behind. (mv, first on PATH,
# waits a second before each move into the folder's own names.)
mkdir -p "$scratch/slow-bin"
cat > "$scratch/slow-bin/mv" << EOF
#!/usr/bin/env bash
case "\${*: -1}" in
"$scratch/swapped/.new-set/"*) ;;
"$scratch/swapped/"*) echo swapping >> "$scratch/swapping"; sleep 1 ;;
esac
exec /bin/mv "\$@"
EOF
chmod +x "$scratch/slow-bin/mv"
# set_of DIR TEXT: a release-like set in DIR, two files and their sums.
set_of() {
    mkdir -p "$1"
    echo "$2 a" > "$1/a.txt"
    echo "$2 b" > "$1/b.txt"
    (cd "$1" && sha256sum a.txt b.txt > SHA256SUMS)
}
cat > "$scratch/swapper" << EOF
#!/usr/bin/env bash
set -euo pipefail
source "$repo/scripts/common.sh"
end_groups_on_exit
FOLDER_MARK="\$1/.made-by-test"
replace_earlier_run "\$2" a.txt b.txt SHA256SUMS
EOF
chmod +x "$scratch/swapper"
set_of "$scratch/swapped" old
printf '%s\n' a.txt b.txt SHA256SUMS > "$scratch/swapped/.made-by-test"
set_of "$scratch/newer" new
set -m
PATH="$scratch/slow-bin:$PATH" setpriv --pdeathsig KILL "$scratch/swapper" \
    "$scratch/swapped" "$scratch/newer" > /dev/null 2>&1 &
swapper=$!
set +m
wait_for_file "$scratch/swapping"
kill -INT -- "-$swapper"
status=0
wait "$swapper" || status=$?
[ "$status" -eq 130 ] || fail "a Ctrl-C during the swap: status $status, not 130"
(cd "$scratch/swapped" && sha256sum --check --quiet SHA256SUMS) ||
    fail "after a Ctrl-C during the swap, the sums do not check"
[ "$(cat "$scratch/swapped/a.txt")" = "new a" ] || fail "after a Ctrl-C during the swap, not the new set"
[ ! -e "$scratch/swapped/.new-set" ] || fail "the new set's copy was left in the folder"

# A folder where a file of the set was: the rename fails, the swap stops
# with a line naming it and status 1 (it said 0, the folder half old and
# half new); once the folder is moved away, the next run completes the new
# set, its sums checking, and nothing of the earlier one is left.
set_of "$scratch/blocked" old
printf '%s\n' a.txt b.txt SHA256SUMS old-only.txt > "$scratch/blocked/.made-by-test"
echo old > "$scratch/blocked/old-only.txt"
rm "$scratch/blocked/b.txt"
mkdir "$scratch/blocked/b.txt"
touch "$scratch/blocked/b.txt/a file of the user's"
set_of "$scratch/blocking" new
status=0
"$scratch/swapper" "$scratch/blocked" "$scratch/blocking" > /dev/null 2> "$scratch/blocked.err" ||
    status=$?
[ "$status" -eq 1 ] || fail "a folder in a file's place: status $status, not 1"
grep -F "could not put b.txt in its place" "$scratch/blocked.err" > /dev/null ||
    fail "a folder in a file's place is not named: $(cat "$scratch/blocked.err")"
[ -e "$scratch/blocked/b.txt/a file of the user's" ] || fail "the folder in a file's place was touched"
[ ! -e "$scratch/blocked/.new-set" ] || fail "a failed swap left the new set's copy"
mv "$scratch/blocked/b.txt" "$scratch/moved-away"
set_of "$scratch/blocking" newer
"$scratch/swapper" "$scratch/blocked" "$scratch/blocking" > /dev/null 2> "$scratch/blocked.err" ||
    fail "the run after a failed swap failed: $(cat "$scratch/blocked.err")"
(cd "$scratch/blocked" && sha256sum --check --quiet SHA256SUMS) ||
    fail "the run after a failed swap left sums that do not check"
[ "$(cat "$scratch/blocked/b.txt")" = "newer b" ] && [ ! -e "$scratch/blocked/old-only.txt" ] ||
    fail "the run after a failed swap did not complete the new set: $(ls -A "$scratch/blocked")"

# The disk of the folder full (a tmpfs of 1 MiB, in a mount namespace of
# this case's own), the new set larger than its room: the run fails, and
# the earlier set stays whole, its sums checking, with no copy left.
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2> /dev/null; then
    mkdir -p "$scratch/full"
    set_of "$scratch/bigger" new
    head -c 2000000 /dev/urandom > "$scratch/bigger/b.txt"
    (cd "$scratch/bigger" && sha256sum a.txt b.txt > SHA256SUMS)
    status=0
    unshare --mount --propagation private bash -c '
        set -e
        mount -t tmpfs -o size=1m tmpfs "$1/full"
        mkdir "$1/full/folder"
        cd "$1/full/folder"
        echo "old a" > a.txt
        head -c 300000 /dev/zero > b.txt
        sha256sum a.txt b.txt > SHA256SUMS
        printf "%s\n" a.txt b.txt SHA256SUMS > .made-by-test
        status=0
        "$1/swapper" "$1/full/folder" "$1/bigger" > /dev/null 2> "$1/full.err" || status=$?
        [ "$status" -ne 0 ] || { echo "replaced on a full disk" > "$1/full.result"; exit 0; }
        if sha256sum --check --quiet SHA256SUMS && [ "$(cat a.txt)" = "old a" ] &&
            [ ! -e .new-set ]; then
            echo kept > "$1/full.result"
        else
            echo "the earlier set broken: $(ls -A)" > "$1/full.result"
        fi
    ' full "$scratch" || status=$?
    [ "$(cat "$scratch/full.result" 2> /dev/null)" = kept ] ||
        fail "on a full disk: $(cat "$scratch/full.result" 2> /dev/null) (status $status): $(cat "$scratch/full.err")"
fi

echo "common.sh: a tree of scripts ends whole on TERM, INT and HUP (a TERM-ignoring step KILLed," \
    "the caller's pipe closed), a step's leftover ends with it, a first step's escaped process with the script, lists compare under any locale, a new set's swap whole through a Ctrl-C, refused whole on a full disk and stopped at a blocked name, stop_pid ends a TERM-ignoring and a" \
    "stopped child, and a mark's names with a slash or a dot are never removed"
