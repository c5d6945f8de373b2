# Shared by the entry scripts: the repository root and a way to install the
# Debian packages a step needs. Sourced, not run.

# The physical path (links resolved), as CMake and git give the tree's paths.
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

# The Debian release this runs on (12, 13, ...), for the few packages whose
# names differ between releases.
DEBIAN_RELEASE="$(. /etc/os-release && echo "${VERSION_ID%%.*}")"
# Weston's development files: weston 10 on Debian 12, 14 on Debian 13. And
# on 13, where GLFW draws a window's frame through libdecor, the frame
# plugin that a desktop's install brings along (libdecor recommends one):
# without any, libdecor says so on standard error.
if [ "$DEBIAN_RELEASE" = 12 ]; then
    WESTON_DEV=libweston-10-dev
    FRAME_PLUGIN=()
else
    WESTON_DEV=libweston-14-dev
    FRAME_PLUGIN=(libdecor-0-plugin-1-cairo)
fi

# Packages to build and run the program.
BUILD_PACKAGES=(cmake make g++ libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri libwayland-dev)
# To build the Debian package with Debian's own tooling.
PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev cmake imagemagick
                  libglfw3-dev libglew-dev libgl-dev libwayland-dev)
# To build the browser version and serve it.
WEB_PACKAGES=(cmake make emscripten python3 imagemagick)
# To cross-build the Windows version and its zip and installer: MinGW-w64,
# NSIS, and dpkg-dev, with which apt unpacks Debian's GLFW and GLEW sources.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix nsis dpkg-dev xz-utils)
# And to test it: a virtual X server, XTest, GoogleTest, the static checkers,
# headless Chromium with what the browser tests read its answers with, and
# headless weston with what its test-only input module is built against,
# and Wine (64-bit only) for the Windows build.
TEST_PACKAGES=(xvfb libx11-dev libxtst-dev googletest libgtest-dev
               clang-format clang-tidy cppcheck apitrace valgrind
               imagemagick xdotool
               chromium nlohmann-json3-dev libpng-dev
               lintian desktop-file-utils man-db
               weston "$WESTON_DEV" pkg-config "${FRAME_PLUGIN[@]}"
               wine wine64 unzip)

# private_apt DIR: apt-get options for an apt configuration of its own in
# DIR, into APT_OPTIONS: its sources in DIR/sources.list.d, its own lists
# and cache; the machine's configuration is neither read nor changed.
private_apt() {
    mkdir -p "$1/sources.list.d" "$1/lists/partial" "$1/cache/archives/partial"
    APT_OPTIONS=(
        -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$1/sources.list.d"
        -o "Dir::State::Lists=$1/lists"
        -o "Dir::Cache=$1/cache"
    )
}

# release_apt DIR SUITE: private_apt for one Debian release (bookworm,
# trixie, ...) from the machine's Debian mirror, checked against Debian's
# archive key: SUITE and SUITE-updates. Its lists are brought up to date
# when they are missing or the sources changed, so a second call needs no
# download.
release_apt() {
    local dir="$1" suite="$2"
    private_apt "$dir"
    local list="$dir/sources.list.d/$suite.sources" mirror
    mirror="$(debian_mirrors | head -n1)"
    if [ -z "$mirror" ]; then
        echo "${0##*/}: apt reads from no Debian mirror here" >&2
        return 1
    fi
    debian_source "$mirror" "$suite" "$suite-updates" > "$list.new"
    if cmp -s "$list.new" "$list" && [ -n "$(ls "$dir/lists" | grep -v partial)" ]; then
        rm "$list.new"
        return 0
    fi
    mv "$list.new" "$list"
    apt-get "${APT_OPTIONS[@]}" update -qq
}

# debian_mirrors [security]: the URIs of Debian's archive that apt reads
# packages from here, one a line: the main archives, or with "security"
# the security archives.
debian_mirrors() {
    local want='!~'
    [ "${1:-}" != security ] || want='~'
    apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
        awk '$1 == "Debian" && $3 '"$want"' /-security$/ {print $2}' | sort -u
}

# debian_source URI SUITE...: an apt source stanza for those suites of
# Debian's archive at URI (main), checked against Debian's archive key.
debian_source() {
    local uri="$1"
    shift
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
        "$uri" "$*" /usr/share/keyrings/debian-archive-keyring.gpg
}

# usage: prints the calling script's opening comment, which says how to run
# it, and stops with status 2.
usage() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

# project_version: the version CMakeLists.txt gives the project.
project_version() {
    sed -n 's/^project(MarvolaSol VERSION \([0-9.]*\) .*/\1/p' "$REPO/CMakeLists.txt"
}

# parse_output_option DEFAULT ARGS...: the scripts' one option, --output DIR
# (DEFAULT without it), into OUTPUT as an absolute path; -h or --help prints
# the usage, anything else stops with it.
parse_output_option() {
    OUTPUT="$1"
    shift
    while [ $# -gt 0 ]; do
        case "$1" in
        --output) OUTPUT="${2:?--output needs a directory}"; shift 2 ;;
        -h | --help) usage ;;
        *) echo "${0##*/}: unknown argument '$1'" >&2; usage ;;
        esac
    done
    # As the physical path, as REPO is: "." is the tree itself.
    OUTPUT="$(realpath -m -- "$OUTPUT")"
}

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

# entries DIR: the names in DIR, one a line, sorted.
entries() {
    (cd "$1" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort)
}

# ensure_packages NAME...: installs whichever are missing, as root; otherwise
# prints the command that would and stops.
ensure_packages() {
    local missing=()
    local name
    for name in "$@"; do
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing missing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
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

# allowed_cpus: the CPUs this process may run on, one a line, in order: its
# affinity, which taskset or a container's CPU set may have narrowed to
# fewer (or other) CPUs than the machine has.
allowed_cpus() {
    local list range
    list="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
    for range in ${list//,/ }; do
        seq "${range%-*}" "${range#*-}"
    done
}

# median: the median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# A prefix for every long-lived process a script starts (an X server, the
# program, a web server): the kernel kills it when the script ends, however
# the script ends, a SIGKILL included, which no trap sees.
TIED=(setpriv --pdeathsig KILL)

# Process groups that in_own_group started and that may still have members.
GROUPS_STARTED=()

# end_groups: ends every process of the groups in_own_group started, and
# waits (up to 5 s, then KILL) until none is left.
end_groups() {
    local group tries
    for group in "${GROUPS_STARTED[@]}"; do
        kill -TERM -- "-$group" 2> /dev/null || true
        wait "$group" 2> /dev/null || true
    done
    for group in "${GROUPS_STARTED[@]}"; do
        for tries in $(seq 50); do
            kill -0 -- "-$group" 2> /dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$group" 2> /dev/null || true
    done
    GROUPS_STARTED=()
    [ -z "${OWN_TMPDIR:-}" ] || rm -rf "$OWN_TMPDIR"
}

# end_groups_on_exit: makes every way this script can end (its own exit or
# failure, TERM, HUP, INT) end the process groups in_own_group started.
end_groups_on_exit() {
    trap end_groups EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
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
# the script waits in the background, where its traps still run.
in_own_group() {
    setsid "${TIED[@]}" "$@" &
    local leader=$!
    GROUPS_STARTED+=("$leader")
    local status=0
    wait "$leader" || status=$?
    # Whatever the command left running in its group ends with it.
    kill -TERM -- "-$leader" 2> /dev/null || true
    unset 'GROUPS_STARTED[-1]'
    return "$status"
}

# stop_pid PID: ends a process this script started (by its id) and reaps it.
stop_pid() {
    if [ -n "${1:-}" ]; then
        kill "$1" 2> /dev/null || true
        wait "$1" 2> /dev/null || true
    fi
}

# start_xvfb DIR [PREFIX...]: starts a private Xvfb, run under PREFIX (taskset,
# say) if given; -displayfd lets it pick a free display, so runs never collide.
# Sets XVFB_PID and exports DISPLAY; and, so that what runs next uses it also
# when started from a Wayland session (GLFW 3.4 prefers Wayland wherever it
# finds a compositor), XDG_SESSION_TYPE=x11, without WAYLAND_DISPLAY.
start_xvfb() {
    local dir="$1"
    shift
    local fd
    exec {fd}> "$dir/display"
    "$@" "${TIED[@]}" Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    XVFB_PID=$!
    exec {fd}>&-
    local tries
    for tries in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
    export XDG_SESSION_TYPE=x11
    unset WAYLAND_DISPLAY WAYLAND_SOCKET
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
