# Shared by the tests of the scripts that build into a folder of their own
# inside an --output directory (package.sh, windows.sh). Sourced, not run.

# user_files DIR FOLDER: a checksum of every file in DIR outside FOLDER, the
# script's own.
user_files() {
    (cd "$1" && find . -path "./$2" -prune -o -type f -exec sha256sum {} + | sort)
}

# expect_unchanged BEFORE AFTER WHAT: stops the test if a run changed the
# user's files.
expect_unchanged() {
    [ "$2" = "$1" ] || {
        echo "$3 changed the user's files:" >&2
        diff <(echo "$1") <(echo "$2") >&2
        exit 1
    }
}

# expect_foreign_folder_refused SCRATCH FOLDER COMMAND...: with a FOLDER in
# SCRATCH that the script did not make, COMMAND --output SCRATCH fails,
# says why, and leaves that folder as it was.
expect_foreign_folder_refused() {
    local scratch="$1" folder="$2"
    shift 2
    mkdir "$scratch/$folder"
    echo "mine" > "$scratch/$folder/mine.txt"
    if "$@" --output "$scratch" > /dev/null 2> "$scratch/err"; then
        echo "a foreign $folder folder was built into" >&2
        exit 1
    fi
    grep -q 'was not made by this script' "$scratch/err"
    [ "$(cat "$scratch/$folder/mine.txt")" = mine ]
    [ "$(ls -A "$scratch/$folder")" = mine.txt ]
}

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

# copy_checkout REPO DIR: the checkout's files as they are on disk (tracked
# or new, not ignored; in a tree without git, all but the build folders')
# copied into DIR.
copy_checkout() {
    tree_files "$1" | tar -C "$1" --null -T - -cf - | tar -C "$2" -xf -
}

# processes_in DIR: the processes (pid and command) that work in DIR: their
# working directory is DIR or below it, or their command names it. Quick
# (no process started per process looked at), so that it sees a build
# between two of its steps.
processes_in() {
    local -A inside=()
    local proc pid args
    # Every working directory in one look.
    while IFS=$'\t' read -r cwd proc; do
        case "$cwd/" in "$1"/*) pid="${proc#/proc/}" && inside[${pid%/cwd}]=1 ;; esac
    done < <(find /proc/[0-9]*/cwd -maxdepth 0 -printf '%l\t%p\n' 2> /dev/null)
    for proc in /proc/[0-9]*; do
        pid="${proc#/proc/}"
        [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
        mapfile -d '' -t args 2> /dev/null < "$proc/cmdline" || continue
        case " ${args[*]} " in
        *" $1"/* | *" $1 "*) echo "$pid ${args[*]}" ;;
        *) [ -z "${inside[$pid]:-}" ] || echo "$pid ${args[*]}" ;;
        esac
    done
}

# expect_build_ends_with_its_script PID FOLDER LOG PATTERN COMMAND...: once
# LOG shows PATTERN (the build has begun), COMMAND, a second run of the
# script, is refused at once with one line, since the first (PID) works in
# FOLDER; then TERMs to the first, one every 0.2 s for as long as it runs
# (a second signal while it cleans up must not cut that short), end it with
# 143, and with it every process that worked in FOLDER, also a second later.
expect_build_ends_with_its_script() {
    local pid="$1" folder="$2" log="$3" pattern="$4"
    shift 4
    local tries
    for tries in $(seq 1200); do
        grep -q "$pattern" "$log" 2> /dev/null && break
        kill -0 "$pid" 2> /dev/null || { echo "the first run ended before '$pattern'" >&2; exit 1; }
        sleep 0.05
    done
    grep -q "$pattern" "$log" || { echo "no '$pattern' in $log in a minute" >&2; exit 1; }
    local err status=0
    err="$("$@" 2>&1 > /dev/null)" || status=$?
    [ "$status" -ne 0 ] || { echo "a second run worked in the folder beside the first" >&2; exit 1; }
    [ "$(echo "$err" | grep -c 'another run is working in')" -eq 1 ] &&
        [ "$(echo "$err" | wc -l)" -eq 1 ] || {
        echo "the second run did not say in one line that the folder is in use: $err" >&2
        exit 1
    }
    [ -n "$(processes_in "$folder")" ] || { echo "nothing worked in $folder mid-build" >&2; exit 1; }
    term_until_ended "$pid"
    [ "$ENDED_WITH" -eq 143 ] || { echo "the TERMed run ended with $ENDED_WITH, not 143" >&2; exit 1; }
    local left
    for tries in 1 2; do
        left="$(processes_in "$folder")"
        [ -z "$left" ] || { echo "still working in $folder after the TERM:" >&2; echo "$left" >&2; exit 1; }
        sleep 1
    done
}

# signal_until_ended SIGNAL PID [SECONDS]: sends SIGNAL to PID, a child of
# the caller, every SECONDS (0.2) until it has ended (a zombie, not yet
# reaped, has).
signal_until_ended() {
    local stat state
    while read -r stat 2> /dev/null < "/proc/$2/stat"; do
        state="${stat##*) }"
        [ "${state%% *}" != Z ] || break
        kill "-$1" "$2" 2> /dev/null || true
        sleep "${3:-0.2}"
    done
}

# term_until_ended PID [SECONDS]: TERMs PID, a child of the caller, every
# SECONDS (0.2) until it has ended, and reaps it: its exit status in
# ENDED_WITH.
term_until_ended() {
    local repeater
    signal_until_ended TERM "$1" "${2:-0.2}" &
    repeater=$!
    ENDED_WITH=0
    wait "$1" || ENDED_WITH=$?
    kill "$repeater" 2> /dev/null || true
    wait "$repeater" || true
}

# expect_nothing_left_in DIR WHAT: stops the test if WHAT left anything in
# DIR, the TMPDIR it was given.
expect_nothing_left_in() {
    [ -z "$(ls -A "$1")" ] || {
        echo "$2 left files in its TMPDIR:" >&2
        ls -lA "$1" >&2
        exit 1
    }
}
