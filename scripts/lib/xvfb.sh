# A private X server for a script's run, on a display it picks itself.
# Sourced by common.sh.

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
