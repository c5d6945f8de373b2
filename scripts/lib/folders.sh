# The rules for what a script writes: a working folder claimed and marked
# as its own, what earlier runs made there replaced whole and nothing else
# touched; and the source tree's files, as git (or a tarball) has them.
# Sourced by common.sh.

# claim_folder DIR: makes DIR the calling script's own working folder,
# marked as made by it, and holds it for this run. A folder of that name
# without the mark (or a symlink) is somebody else's: it is refused and left
# as it is. A folder that another run is working in is refused too: the
# mark is locked for as long as the run, or anything it started, lives.
# The mark also lists what earlier runs made there (see made_here).
claim_folder() {
    local mark
    mark="$1/.made-by-${0##*/}"
    if [ -L "$1" ] || { [ -e "$1" ] && [ ! -f "$mark" ]; } || [ -L "$mark" ]; then
        echo "${0##*/}: $1 exists and was not made by this script; move it away" \
            "or choose another --output" >&2
        exit 1
    fi
    mkdir -p "$1"
    touch "$mark"
    exec {FOLDER_LOCK}< "$mark"
    flock --nonblock "$FOLDER_LOCK" || {
        echo "${0##*/}: another run is working in $1; wait for it to end" >&2
        exit 1
    }
    FOLDER_MARK="$mark"
}

# made_here NAME...: records names in the claimed folder as made by this
# run, so that a later run may remove them (and nothing else).
made_here() {
    printf '%s\n' "$@" >> "$FOLDER_MARK"
}

# remove_earlier_run [NAME...]: removes, from the claimed folder, what the
# earlier runs recorded with made_here, and the NAMEs this run is about to
# make; nothing else there is touched. A recorded name is a plain entry of
# the folder: one with a slash in it, or . or .., is no name of ours.
remove_earlier_run() {
    local folder="${FOLDER_MARK%/*}" name
    while IFS= read -r name; do
        case "$name" in "" | . | .. | */* | "${FOLDER_MARK##*/}") continue ;; esac
        rm -rf -- "${folder:?}/$name"
    done < <(cat "$FOLDER_MARK"; printf '%s\n' "$@")
    : > "$FOLDER_MARK"
}

# replace_earlier_run DIR NAME...: this run's NAMEs, made in DIR, in the
# claimed folder in place of the earlier run's, then the rest of what
# earlier runs recorded removed and this run's names recorded. Called once
# the new set is whole. The new set is first brought whole into a folder of
# its own inside the claimed one (.new-set: on the claimed folder's file
# system, where DIR may be another, a tmpfs, and moving a file there is a
# copy), while the earlier run's set stays as it was: a full disk or a
# signal then leaves that one, and the new set's copy goes. Then each name
# takes its place by a rename, which neither needs room nor can stop half
# way, with the renames' signals ignored and the script's deferred until
# they are done: the folder holds the earlier set or the new one. A rename
# that fails all the same (something of another kind in a name's place, a
# folder where a file was) stops the swap there with a line that names it
# and status 1: the folder then holds part of each set, and its mark both
# sets' names, so that the next run, once the obstacle is gone, removes
# what is left of the earlier one and completes the new.
replace_earlier_run() {
    local dir="$1" folder="${FOLDER_MARK%/*}" name deferred="" stuck=""
    local staged="$folder/.new-set"
    shift
    rm -rf -- "$staged"
    NEW_SET="$staged"
    mkdir -- "$staged"
    for name; do
        if ! mv -f -T -- "$dir/$name" "$staged/$name"; then
            rm -rf -- "$staged"
            NEW_SET=""
            echo "${0##*/}: could not bring $name into $folder (is its disk full?);" \
                "the earlier set there is as it was" >&2
            return 1
        fi
    done
    trap 'deferred=129' HUP
    trap 'deferred=130' INT
    trap 'deferred=143' TERM
    # (In a subshell that ignores them, which mv inherits: a Ctrl-C goes to
    # the whole foreground group, mv too. It names the first rename that
    # failed, if one did.)
    stuck="$(
        trap '' HUP INT TERM
        for name; do
            mv -f -T -- "$staged/$name" "$folder/$name" || {
                printf '%s' "$name"
                break
            }
        done
    )"
    rm -rf -- "$staged"
    NEW_SET=""
    if [ -n "$stuck" ]; then
        # (Written in place: the run's lock is on the mark's file.)
        local both
        both="$({ cat "$FOLDER_MARK"; printf '%s\n' "$@"; } | LC_ALL=C sort -u)"
        printf '%s\n' "$both" > "$FOLDER_MARK"
        echo "${0##*/}: could not put $stuck in its place in $folder, which now holds part" \
            "of the earlier set and part of the new one; move $folder/$stuck away, and the" \
            "next run completes the new set" >&2
        exit_on_signals
        [ -z "$deferred" ] || exit "$deferred"
        return 1
    fi
    local -A new=()
    for name; do new[$name]=1; done
    while IFS= read -r name; do
        case "$name" in "" | . | .. | */* | "${FOLDER_MARK##*/}") continue ;; esac
        [ -n "${new[$name]:-}" ] || rm -rf -- "${folder:?}/$name"
    done < "$FOLDER_MARK"
    printf '%s\n' "$@" > "$FOLDER_MARK"
    exit_on_signals
    [ -z "$deferred" ] || exit "$deferred"
}

# tree_files DIR [EXCLUDED]: the files of the source tree DIR, relative to
# it, NUL-separated: in a git checkout what git tracks or would (new files,
# not ignored ones) and is on disk; in a tree without git (a source
# tarball, a copy) every file but the build folders' (build*/ at the top,
# as .gitignore has them). EXCLUDED, a folder relative to DIR, is left out
# too (a script's own output inside the tree).
tree_files() {
    local dir="$1" excluded="${2:-}"
    if command -v git > /dev/null &&
        git -C "$dir" -c safe.directory="$dir" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        git -C "$dir" -c safe.directory="$dir" ls-files -z --cached --others --exclude-standard \
            -- . ${excluded:+":(exclude,top)$excluded"} |
            (cd "$dir" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done; true' sh)
    else
        (cd "$dir" && find . \( -path './build*' -o -path './.git' \
            ${excluded:+-o -path "./$excluded"} \) -prune -o \( -type f -o -type l \) -printf '%P\0')
    fi
}

# inside_tree DIR: DIR relative to the tree ($REPO) where it lies inside
# it (an --output of .); empty where it lies elsewhere.
inside_tree() {
    case "$1/" in "$REPO"/*) echo "${1#"$REPO"/}" ;; esac
}

# entries DIR: the names in DIR, one a line, sorted (bytewise).
entries() {
    (cd "$1" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort)
}

# only_in FIRST SECOND: the lines of FIRST that SECOND lacks, both sorted
# as entries sorts them. Compared bytewise too, whatever the caller's
# locale: under en_US.UTF-8 comm takes bytewise order for disorder (and
# fails), and picks the wrong lines.
only_in() {
    LC_ALL=C comm -23 "$1" "$2"
}
