# Shared by the entry scripts: the repository root and a way to install the
# Debian packages a step needs. Sourced, not run.

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Packages to build and run the program.
BUILD_PACKAGES=(cmake make g++ libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri)
# And to test it: a virtual X server, XTest, GoogleTest, the static checkers.
TEST_PACKAGES=(xvfb libx11-dev libxtst-dev googletest libgtest-dev
               clang-format clang-tidy cppcheck apitrace valgrind
               imagemagick xdotool)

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

# build DIR [CMAKE ARGS...]: configures and builds the tree in DIR.
build() {
    local dir="$1"
    shift
    cmake -S "$REPO" -B "$dir" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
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
# Sets XVFB_PID and exports DISPLAY.
start_xvfb() {
    local dir="$1"
    shift
    local fd
    exec {fd}> "$dir/display"
    "$@" Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
    XVFB_PID=$!
    exec {fd}>&-
    local tries
    for tries in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}

# build_targets TARGET...: configures build/ as it is and builds only these.
build_targets() {
    cmake -S "$REPO" -B "$REPO/build" > /dev/null
    cmake --build "$REPO/build" --parallel "$(nproc)" --target "$@"
}
