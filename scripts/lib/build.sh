# Building: CMake's presets configured (afresh where a cache cannot be
# reused) and built, the browser version, single targets, and the time the
# builds put into what they make. Sourced by common.sh.

# source_date_epoch [EXCLUDED]: exports SOURCE_DATE_EPOCH, the time the
# builds put into what they make (a file's time in an archive, an
# executable's time stamp), so that the same source gives the same bytes at
# any time: unless the caller set it, the last commit's time; in a tree
# without git (a source tarball, whose files git archive gave that time),
# its newest file's, leaving out EXCLUDED (as tree_files does: the calling
# script's own folder, where an earlier run's output, or a running one's
# files, are no source).
source_date_epoch() {
    if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
        if command -v git > /dev/null &&
            git -C "$REPO" -c safe.directory="$REPO" rev-parse --verify -q HEAD > /dev/null 2>&1; then
            SOURCE_DATE_EPOCH="$(git -C "$REPO" -c safe.directory="$REPO" log -1 --format=%ct)"
        else
            SOURCE_DATE_EPOCH="$(tree_files "$REPO" "${1:-}" | (cd "$REPO" && xargs -0 -r stat -c %Y --) |
                sort -n | tail -n1)"
        fi
    fi
    export SOURCE_DATE_EPOCH
}

# configure PRESET [CMAKE ARGS...]: configures with one of CMakePresets.json's
# configure presets (its build folder, generator and toolchain; a -B in
# the arguments names another folder). A folder whose cache CMake refuses
# (made by a moved or copied checkout, or by another generator or target)
# is configured afresh.
configure() {
    local preset="$1"
    shift
    local log
    log="$(mktemp)"
    if cmake -S "$REPO" --preset "$preset" "$@" > "$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 0
    fi
    echo "Configuring afresh: CMake could not reuse the build folder as it was:"
    grep -A3 -m1 '^CMake Error' "$log" | sed 's/^/  /' || true
    rm -f "$log"
    cmake -S "$REPO" --preset "$preset" --fresh "$@"
}

# build PRESET [CMAKE ARGS...]: configures (see configure) and builds.
build() {
    configure "$@"
    (cd "$REPO" && cmake --build --preset "$1" --parallel "$(nproc)")
}

# build_site [PRESET]: the browser version in build-web/, its page in
# build-web/site/: with the preset "browser" (the options an earlier
# configure gave the folder kept), or the one named.
build_site() {
    # Emscripten's JavaScript optimizer needs Debian's acorn module, which a
    # node from elsewhere does not look for by itself.
    export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
    build "${1:-browser}"
}

# build_targets TARGET...: configures build/ (keeping the options an
# earlier configure gave it) and builds only these.
build_targets() {
    configure release > /dev/null
    (cd "$REPO" && cmake --build --preset release --parallel "$(nproc)" --target "$@")
}
