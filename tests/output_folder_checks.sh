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
