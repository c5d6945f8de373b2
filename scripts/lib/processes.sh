# The process tree a script starts, and its ending: every process tagged,
# each step in a process group of its own, all of them ended by their ids
# however the script ends (TERM, INT, HUP, its own exit), and a TMPDIR of
# the script's own. Sourced by common.sh.

# A prefix for every long-lived process a script starts (an X server, the
# program, a web server): the kernel kills it when the script ends, however
# the script ends, a SIGKILL included, which no trap sees.
TIED=(setpriv --pdeathsig KILL)

# How long a process is given to end after a TERM before it is KILLed.
GRACE_TENTHS=50

# Process groups that in_own_group started and whose leaders this script
# has not reaped yet. (A leader unreaped keeps its number, so a signal to
# its group reaches no one else's; once reaped, the number may be a new
# process's: pids are reused within seconds where pid_max is 32768.)
GROUPS_STARTED=()

# What a script starts, however deep (release.sh runs package.sh, which
# runs dpkg-buildpackage in a session of its own, whose make runs the
# compilers), carries the script's tag in its environment, SCRIPT_TREE: the
# tag of the script that started it, with this script's own after a slash.
# As a script ends, every process that carries its tag or one below it ends
# too (end_groups): so nothing that any script of a tree started outlives
# it, however the scripts between end (one KILLed by its caller before its
# own cleanup ran leaves nothing behind), and nothing of another tree, nor a
# process that took a reused number, is touched. (A process that clears its
# environment escapes the tag: the roots of test-root.sh do, in pid
# namespaces that end with the process that made them, which carries it.)
OWN_TREE=""

# tag_the_tree: gives this script its tag, once, exported to what it starts
# from then on.
tag_the_tree() {
    [ -z "$OWN_TREE" ] || return 0
    OWN_TREE="${SCRIPT_TREE:+$SCRIPT_TREE/}$$.$RANDOM$RANDOM"
    export SCRIPT_TREE="$OWN_TREE"
}

# group_started GROUP: notes a process group this script started.
group_started() {
    tag_the_tree
    GROUPS_STARTED+=("$1")
}

# tagged_processes: the processes (not zombies) that carry this script's
# tag or one below it, one a line; builtins only, so that the looking
# starts no process that would carry the tag itself.
tagged_processes() {
    [ -n "$OWN_TREE" ] || return 0
    local proc pid
    for proc in /proc/[0-9]*; do
        pid="${proc#/proc/}"
        [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
        ! carries_the_tag "$pid" || echo "$pid"
    done
}

# carries_the_tag PID: whether that process is alive (not a zombie) and
# carries this script's tag or one below it.
carries_the_tag() {
    local fields entry
    local -a environment
    read -r fields 2> /dev/null < "/proc/$1/stat" || return 1
    fields="${fields##*) }"
    [ "${fields%% *}" != Z ] || return 1
    mapfile -d '' -t environment 2> /dev/null < "/proc/$1/environ" || return 1
    for entry in ${environment[@]+"${environment[@]}"}; do
        if [ "$entry" = "SCRIPT_TREE=$OWN_TREE" ] ||
            [ "${entry#"SCRIPT_TREE=$OWN_TREE/"}" != "$entry" ]; then
            return 0
        fi
    done
    return 1
}

# working_groups GROUP...: those of the groups that have a process alive
# (not a zombie), one a line; all of /proc read once.
working_groups() {
    local stat fields state pgrp
    local -A wanted=() found=()
    for pgrp; do [ -z "$pgrp" ] || wanted[$pgrp]=1; done
    for stat in /proc/[0-9]*/stat; do
        read -r fields 2> /dev/null < "$stat" || continue
        # pid (command) state ppid pgrp ...: what follows the command's
        # closing parenthesis, which the command itself may contain.
        fields="${fields##*) }"
        read -r state _ pgrp _ <<< "$fields"
        [ -n "$pgrp" ] && [ -n "${wanted[$pgrp]:-}" ] && [ "$state" != Z ] && found[$pgrp]=1
    done
    [ "${#found[@]}" -eq 0 ] || printf '%s\n' "${!found[@]}"
}

# group_working GROUP: whether a process of process group GROUP is alive.
group_working() {
    [ -n "$(working_groups "$1")" ]
}

# end_process_groups GROUP...: ends every process of these groups, whose
# leaders this script has not reaped: TERM (and CONT, so that a stopped
# one sees it), up to GRACE_TENTHS tenths of a second for them all to end,
# then KILL for what is left.
end_process_groups() {
    [ $# -gt 0 ] || return 0
    local group tries
    for group; do
        kill -TERM -- "-$group" 2> /dev/null || true
        kill -CONT -- "-$group" 2> /dev/null || true
    done
    for ((tries = 0; tries < GRACE_TENTHS; tries++)); do
        [ -n "$(working_groups "$@")" ] || break
        sleep 0.1
    done
    for group; do
        kill -KILL -- "-$group" 2> /dev/null || true
    done
    # (A KILL takes effect soon, not at once: until then they count.)
    for ((tries = 0; tries < 20; tries++)); do
        [ -n "$(working_groups "$@")" ] || break
        sleep 0.1
    done
}

# end_tagged_processes: the same for every process that carries this
# script's tag or one below it (see SCRIPT_TREE), by its id, read anew
# after each wait, so that one started meanwhile by a script still ending
# is not missed.
end_tagged_processes() {
    local tries pid
    local -a left
    mapfile -t left < <(tagged_processes)
    [ "${#left[@]}" -gt 0 ] || return 0
    for pid in "${left[@]}"; do
        kill -TERM "$pid" 2> /dev/null || true
        kill -CONT "$pid" 2> /dev/null || true
    done
    for ((tries = 0; tries < GRACE_TENTHS; tries++)); do
        mapfile -t left < <(tagged_processes)
        [ "${#left[@]}" -gt 0 ] || return 0
        sleep 0.1
    done
    # Each one looked at again just before: one that ended since it was
    # listed may have had its number given to a process of someone else's.
    for pid in "${left[@]}"; do
        ! carries_the_tag "$pid" || kill -KILL "$pid" 2> /dev/null || true
    done
    for ((tries = 0; tries < 20; tries++)); do
        [ -n "$(tagged_processes)" ] || break
        sleep 0.1
    done
}

# forget_group GROUP: strikes GROUP from GROUPS_STARTED.
forget_group() {
    local kept=() group
    for group in ${GROUPS_STARTED[@]+"${GROUPS_STARTED[@]}"}; do
        [ "$group" = "$1" ] || kept+=("$group")
    done
    GROUPS_STARTED=(${kept[@]+"${kept[@]}"})
}

# end_groups: ends every process of the groups this script started, then
# every process that carries its tag (whatever a script it ran left, at any
# depth): TERM, up to 5 s, KILL; and reaps the leaders.
end_groups() {
    local group
    end_process_groups ${GROUPS_STARTED[@]+"${GROUPS_STARTED[@]}"}
    for group in ${GROUPS_STARTED[@]+"${GROUPS_STARTED[@]}"}; do
        wait "$group" 2> /dev/null || true
    done
    GROUPS_STARTED=()
    end_tagged_processes
    [ -z "${OWN_TMPDIR:-}" ] || rm -rf "$OWN_TMPDIR"
    # A new set stopped on its way into the claimed folder (see
    # replace_earlier_run): the earlier set is as it was, and the copy goes.
    [ -z "${NEW_SET:-}" ] || rm -rf -- "$NEW_SET"
}

# on_exit COMMAND: COMMAND (evaluated) runs once when the script ends,
# however it ends: its own exit or a failure, or TERM, HUP or INT, with the
# exit status it would have had (143, 129, 130 for the signals). And it
# runs to its end: from the first signal on, the script and whatever the
# cleanup starts ignore further ones, so that a second Ctrl-C or TERM (a
# tired user, a supervisor that repeats itself) cannot cut it short, nor a
# reader of its output gone meanwhile (a Ctrl-C ends a pipe's tee too: a
# write then fails instead of ending the cleanup). What it prints goes where
# the script's own output went when on_exit was called, not into the log of
# the step that was running when the end came.
on_exit() {
    EXIT_COMMAND="$1"
    exec {EXIT_OUT}>&1 {EXIT_ERR}>&2
    trap 'exit_status=$?; trap "" HUP INT TERM PIPE; set +e
        eval "$EXIT_COMMAND" >&"$EXIT_OUT" 2>&"$EXIT_ERR"; exit "$exit_status"' EXIT
    exit_on_signals
}

# exit_on_signals: HUP, INT and TERM end the script with the status they
# give (129, 130, 143), and any that follow are ignored.
exit_on_signals() {
    trap 'trap "" HUP INT TERM; exit 129' HUP
    trap 'trap "" HUP INT TERM; exit 130' INT
    trap 'trap "" HUP INT TERM; exit 143' TERM
}

# end_groups_on_exit: makes every way this script can end end the process
# groups in_own_group started (see on_exit).
end_groups_on_exit() {
    on_exit end_groups
}

# own_tmpdir: points TMPDIR at a new folder of the caller's TMPDIR that ends
# with the script, after its groups (end_groups_on_exit). A compiler ended
# mid-build leaves its temporary files behind (collect2, the linker driver,
# has no handler for TERM, and nothing has one for KILL): they land there,
# not in the user's /tmp.
own_tmpdir() {
    OWN_TMPDIR="$(mktemp -d)"
    export TMPDIR="$OWN_TMPDIR"
}

# in_own_group COMMAND...: runs COMMAND in a process group (and session) of
# its own and returns its status. Everything it starts (make's jobs, the
# compilers, dh's helpers) stays in that group, so that a signal to this
# script ends the whole build (end_groups_on_exit), not just the script:
# the script waits in the background, where its traps still run. Whatever
# the command left running in its group ends with it, before its leader is
# reaped (so that the group's number is still its own). It gets none of the
# descriptors on_exit keeps: what it leaves behind could otherwise hold the
# caller's output open.
in_own_group() {
    # Tagged before the fork, so that the step carries the tag from its
    # first instruction (the first step of a script too).
    tag_the_tree
    without_exit_streams setsid "${TIED[@]}" "$@" &
    local leader=$!
    group_started "$leader"
    # Until the leader has ended, unreaped (a zombie).
    while process_working "$leader"; do
        sleep 0.1
    done
    end_process_groups "$leader"
    # Forgotten before it is reaped: its number is free from then on.
    forget_group "$leader"
    local status=0
    wait "$leader" || status=$?
    return "$status"
}

# without_exit_streams COMMAND...: COMMAND without the descriptors on_exit
# keeps for the cleanup's output.
without_exit_streams() {
    [ -z "${EXIT_OUT:-}" ] || exec {EXIT_OUT}>&- {EXIT_ERR}>&-
    exec "$@"
}

# process_working PID: whether that process is alive (not a zombie).
process_working() {
    local fields
    read -r fields 2> /dev/null < "/proc/$1/stat" || return 1
    fields="${fields##*) }"
    [ "${fields%% *}" != Z ]
}

# stop_pid PID: ends a process this script started (by its id) and reaps
# it: TERM (and CONT, for a stopped one), up to 5 s, then KILL.
stop_pid() {
    [ -n "${1:-}" ] || return 0
    local tries
    if kill -TERM "$1" 2> /dev/null; then
        kill -CONT "$1" 2> /dev/null || true
        for ((tries = 0; tries < GRACE_TENTHS; tries++)); do
            process_working "$1" || break
            sleep 0.1
        done
        kill -KILL "$1" 2> /dev/null || true
    fi
    wait "$1" 2> /dev/null || true
}
