# Shared by the entry scripts: the repository root and a way to install the
# Debian packages a step needs. Sourced, not run.

# The physical path (links resolved), as CMake and git give the tree's paths.
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

# Packages whose names differ between Debian releases are chosen by what apt
# offers here (see test_packages), never by the release's name or number:
# the next release would break that choice.

# Packages to build and run the program.
BUILD_PACKAGES=(cmake make g++ libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri libwayland-dev)
# To build the Debian package with Debian's own tooling.
PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev cmake imagemagick appstream
                  libglfw3-dev libglew-dev libgl-dev libwayland-dev)
# To build the browser version and serve it.
WEB_PACKAGES=(cmake make emscripten python3 imagemagick)
# To cross-build the Windows version and its zip and installer: MinGW-w64,
# NSIS, and dpkg-dev, with which apt unpacks Debian's GLFW and GLEW sources.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix nsis dpkg-dev xz-utils)
# And to test it: a virtual X server, XTest, GoogleTest, the static checkers,
# headless Chromium with what the browser tests read its answers with,
# headless weston (its development files, whose package name carries
# weston's version, are added by test_packages), git, with which the script
# tests copy a checkout (a source tarball comes without it), unzip and 7-Zip
# (7zz on Debian 12, 7z on 13) for the Windows zip and installer,
# debootstrap, whose scripts the test of test-root.sh uses, gpg with its
# agent, which signs a release, and the desktops' compositors and window
# managers with what drives them: sway with grim and xkbcommon (the tests'
# virtual keyboard), Xfce's xfwm4 with wmctrl and a D-Bus session for it,
# GNOME's mutter with Xwayland, PipeWire and its session manager, GStreamer's
# PipeWire source (the screencast's pictures), Python's D-Bus (the remote
# desktop's input), what libdecor's cairo plugin draws with and GLib's
# schema compiler (a setting's default changed, as a vendor changes it), and
# KDE Plasma's KWin with the protocols its test client speaks; the
# locales' sources, from which a test makes a user's UTF-8 locale; and
# osslsigncode with openssl, with which a test signs the Windows build
# with a certificate of its own.
# Wine comes apart (ensure_wine): not every release has it.
TEST_PACKAGES=(xvfb libx11-dev libxtst-dev googletest libgtest-dev
               clang-format clang-tidy cppcheck apitrace valgrind
               imagemagick xdotool
               chromium nlohmann-json3-dev libpng-dev
               lintian desktop-file-utils man-db appstream
               weston pkg-config git unzip 7zip debootstrap gpg gpg-agent
               sway grim libxkbcommon-dev xfwm4 wmctrl dbus-daemon
               mutter xwayland pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools
               gstreamer1.0-plugins-base gstreamer1.0-plugins-good python3-dbus python3-gi
               libcairo2 libpangocairo-1.0-0 libglib2.0-bin
               kwin-wayland plasma-wayland-protocols locales osslsigncode openssl)

# apt_lists: makes sure that apt has read its sources' package lists, which
# a brand-new system may not have done yet, so that what they offer can be
# asked. (Not as root, what apt knows already is all there is to ask.)
apt_lists() {
    grep -q '^Filename:' < <(apt-cache show --no-all-versions libc6 2> /dev/null) && return 0
    [ "$(id -u)" -eq 0 ] || return 0
    echo "Reading the package lists of apt's sources (apt-get update)"
    apt-get update -qq
}

# apt_offers NAME: whether apt's lists hold a package of that name.
apt_offers() {
    grep -q '^Filename:' < <(apt-cache show --no-all-versions -- "$1" 2> /dev/null)
}

# newest_weston_dev: weston's development files, libweston-N-dev, of the
# newest weston apt offers (10 on Debian 12, 14 on 13, 16 on testing), or
# the one installed where apt offers none.
newest_weston_dev() {
    local names
    names="$(apt-cache pkgnames libweston- 2> /dev/null |
        grep -xE 'libweston-[0-9]+-dev' || true)"
    [ -n "$names" ] || names="$(dpkg-query -W -f '${Package}\n' 'libweston-*-dev' 2> /dev/null |
        grep -xE 'libweston-[0-9]+-dev' || true)"
    echo "$names" | sort -t- -k2,2n | tail -n1
}

# frame_plugin: where the machine's GLFW draws a Wayland window's frame
# through libdecor (GLFW 3.4 and later), the frame plugin a desktop's
# install brings along (libdecor recommends one): without any, libdecor
# says so on standard error.
frame_plugin() {
    if grep -q 'Depends: libdecor-' < <(apt-cache depends --important libglfw3 2> /dev/null); then
        echo libdecor-0-plugin-1-cairo
    fi
}

# kwin_decoration: the decoration plugin KWin draws its title bars with,
# Breeze's (kwin-style-breeze), which neither kwin-wayland nor kwin-x11
# depends on or recommends: without it KWin's windows have no title bar.
kwin_decoration() {
    if apt_offers kwin-style-breeze; then
        echo kwin-style-breeze
    else
        echo "${0##*/}: apt offers no kwin-style-breeze (KWin's Breeze decoration) here;" \
            "KWin's title bar cases will fail" >&2
    fi
}

# webkit_driver: WebKitGTK's WebDriver, by the name apt offers it under
# (webkitgtk-webdriver from Debian 13 on, webkit2gtk-driver before); it
# brings MiniBrowser with the library.
webkit_driver() {
    if apt_offers webkitgtk-webdriver; then
        echo webkitgtk-webdriver
    else
        echo webkit2gtk-driver
    fi
}

# test_packages: TEST_PACKAGES, with the packages chosen by what apt offers
# added (after apt_lists): weston's development files, the frame plugin,
# KWin's decoration plugin, and the browsers of the other engines,
# WebKitGTK's (with its driver) and Firefox ESR.
test_packages() {
    local weston_dev
    weston_dev="$(newest_weston_dev)"
    if [ -z "$weston_dev" ]; then
        echo "${0##*/}: apt offers no libweston-N-dev (weston's development files) here" >&2
        return 1
    fi
    TEST_PACKAGES+=("$weston_dev" "$(webkit_driver)" firefox-esr)
    mapfile -t -O "${#TEST_PACKAGES[@]}" TEST_PACKAGES < <(frame_plugin)
    mapfile -t -O "${#TEST_PACKAGES[@]}" TEST_PACKAGES < <(kwin_decoration)
}

# ensure_wine: Wine (64-bit) for the Windows tests, from this release's
# archive; where it has none (Debian testing, from time to time), from the
# nearest release that has it (unstable, else stable) through an apt
# configuration of its own: the machine's sources with that release's beside
# them at a low priority, so that only what this release lacks comes from
# there, and only when apt's simulation shows nothing installed changed or
# removed. Otherwise it says why in one line, and so do the tests that need
# Wine; every other test runs. A failed install is a failure.
ensure_wine() {
    local wine=(wine wine64)
    if apt_offers wine; then
        ensure_packages "${wine[@]}"
        return 0
    fi
    grep -q 'install ok installed' < <(dpkg-query -W -f='${Status}' wine64 2> /dev/null) && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "${0##*/}: this release's archive has no Wine; the tests under Wine will not run"
        return 0
    fi
    local suite dir="${XDG_CACHE_HOME:-$HOME/.cache}/marvolasol/wine-apt" plan
    for suite in unstable stable; do
        beside_the_machine_apt "$dir/$suite" "$suite" || continue
        apt_offers_in wine || continue
        plan="$(apt-get "${APT_OPTIONS[@]}" -s install --no-install-recommends "${wine[@]}" 2>&1)" ||
            continue
        if grep -qE '^(Remv|Inst [^ ]+ \[)' <<< "$plan"; then
            continue
        fi
        echo "Installing Wine from Debian $suite, which this release's archive lacks:" \
            "$(echo "$plan" | grep -c '^Inst') packages"
        local status=0 log="$dir/install.log"
        DEBIAN_FRONTEND=noninteractive apt-get "${APT_OPTIONS[@]}" install -y -qq \
            --no-install-recommends "${wine[@]}" > /dev/null 2> "$log" || status=$?
        # (apt's download user cannot reach a cache in root's home; it then
        # says so, and downloads as root.)
        grep -v '^W: Download is performed unsandboxed' "$log" >&2 || true
        # Its lists and the packages downloaded serve nothing once it is in.
        rm -rf -- "$dir"
        if [ "$status" -ne 0 ]; then
            echo "${0##*/}: installing Wine from Debian $suite failed (apt-get: status $status)" >&2
            return 1
        fi
        echo "${0##*/}: Wine is installed from Debian $suite, which this machine's apt does not" \
            "read: its upgrades leave Wine as it is. To update it, remove it (apt-get purge" \
            "wine wine64, then apt-get autoremove) and run scripts/test.sh again; to be rid of it," \
            "only remove it"
        return 0
    done
    rm -rf -- "$dir"
    echo "${0##*/}: no Debian release nearby has a Wine that installs here without changing" \
        "what is installed; the tests under Wine will not run"
}

# wineserver_program: Wine's server program, on PATH or (Wine 10's later
# packages) in Wine's library folder; fails where there is none.
wineserver_program() {
    local candidate
    for candidate in "$(command -v wineserver || true)" /usr/lib/x86_64-linux-gnu/wine/wineserver \
        /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    return 1
}

# apt_offers_in NAME: apt_offers, in the apt configuration APT_OPTIONS gives.
apt_offers_in() {
    grep -q '^Filename:' < <(apt-cache "${APT_OPTIONS[@]}" show --no-all-versions -- "$1" 2> /dev/null)
}

# The machine's apt configuration, which beside_the_machine_apt copies.
APT_ETC="${APT_ETC:-/etc/apt}"

# beside_the_machine_apt DIR SUITE: private_apt with the machine's own
# sources and pins, and Debian's SUITE (from the machine's mirror) at
# priority 100, below the machine's own 500: a package comes from SUITE only
# where the machine's sources have none, and never against a pin of the
# machine's. Its lists are kept in DIR.
beside_the_machine_apt() {
    local dir="$1" suite="$2" mirror
    mirror="$(debian_mirrors | head -n1)"
    [ -n "$mirror" ] || return 1
    private_apt "$dir"
    mkdir -p "$dir/preferences.d"
    rm -f "$dir/sources.list.d/"*
    local machine
    for machine in "$APT_ETC"/sources.list "$APT_ETC"/sources.list.d/*.list \
        "$APT_ETC"/sources.list.d/*.sources; do
        [ -s "$machine" ] || continue
        case "$machine" in
        */sources.list) cp "$machine" "$dir/sources.list.d/machine.list" ;;
        *) cp "$machine" "$dir/sources.list.d/machine-${machine##*/}" ;;
        esac
    done
    debian_source "$mirror" "$suite" > "$dir/sources.list.d/beside-$suite.sources"
    # The machine's own pins hold here too: its preferences file is read as
    # it is, and its parts are copied beside the one for SUITE, which comes
    # last (apt takes the first record that matches a package).
    rm -f "$dir/preferences.d/"*
    printf 'Package: *\nPin: release a=%s\nPin-Priority: 100\n' "$suite" \
        > "$dir/preferences.d/zz-beside-$suite.pref"
    for machine in "$APT_ETC"/preferences.d/*; do
        [ -f "$machine" ] || continue
        cp "$machine" "$dir/preferences.d/machine-${machine##*/}"
    done
    APT_OPTIONS+=(-o "Dir::Etc::Preferences=$APT_ETC/preferences"
        -o "Dir::Etc::PreferencesParts=$dir/preferences.d")
    apt-get "${APT_OPTIONS[@]}" update -qq 2> /dev/null
}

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
    # A failed update leaves its lock file in the lists: the sources go
    # too, so that the next call updates again instead of trusting them.
    if ! apt-get "${APT_OPTIONS[@]}" update -qq; then
        rm -f "$list"
        return 1
    fi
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

# debian_codename: the codename of the Debian release whose archive apt
# reads this machine's packages from (bookworm, trixie, forky...), as that
# archive's own Release file names it.
debian_codename() {
    apt-get indextargets --format '$(ORIGIN) $(CODENAME)' 'Identifier: Packages' |
        awk '$1 == "Debian" && $2 !~ /-/ {print $2; exit}'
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
# they are done: the folder holds the earlier set or the new one, never
# half of each.
replace_earlier_run() {
    local dir="$1" folder="${FOLDER_MARK%/*}" name deferred=""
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
    # the whole foreground group, mv too.)
    (
        trap '' HUP INT TERM
        for name; do
            mv -f -T -- "$staged/$name" "$folder/$name"
        done
    ) || deferred="${deferred:-1}"
    rmdir -- "$staged" 2> /dev/null || true
    NEW_SET=""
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

# ensure_packages NAME...: installs whichever are missing, as root; otherwise
# prints the command that would and stops.
ensure_packages() {
    local missing=()
    local name
    for name in "$@"; do
        grep -q 'install ok installed' < <(dpkg-query -W -f='${Status}' "$name" 2> /dev/null) ||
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

# mount_namespace: the command that runs what follows it in a mount
# namespace of its own, whose mounts stay in it, into MOUNT_NAMESPACE:
# unshare --mount, which makes every mount in it private. In a chroot, whose
# / is no mount point, unshare cannot do that; there the namespace keeps
# the mounts' propagation as it is, which is as safe where no mount of the
# machine's propagates to another (pid 1's list has none shared). Where no
# such namespace can be made (a container without CAP_SYS_ADMIN, a chroot
# in a machine with shared mounts), it fails, and MOUNT_NAMESPACE_PROBLEM
# says why in one line.
mount_namespace() {
    local err
    MOUNT_NAMESPACE=(unshare --mount)
    MOUNT_NAMESPACE_PROBLEM=""
    err="$(unshare --mount -- true 2>&1)" && return 0
    case "$err" in
    *"Invalid argument"*)
        if [ ! -r /proc/1/mountinfo ]; then
            MOUNT_NAMESPACE_PROBLEM="/ is no mount point here (a chroot), and without /proc it"
            MOUNT_NAMESPACE_PROBLEM+=" cannot be told whether mounts made here would reach the machine's"
            return 1
        elif grep -q ' shared:' /proc/1/mountinfo; then
            MOUNT_NAMESPACE_PROBLEM="/ is no mount point here (a chroot), and the machine's mounts"
            MOUNT_NAMESPACE_PROBLEM+=" are shared: mounts made here would reach them"
            return 1
        fi
        MOUNT_NAMESPACE=(unshare --mount --propagation unchanged)
        ;;
    *"Operation not permitted"*)
        MOUNT_NAMESPACE_PROBLEM="making a mount namespace is not permitted here"
        MOUNT_NAMESPACE_PROBLEM+=" (no CAP_SYS_ADMIN, as in a container)"
        return 1
        ;;
    *)
        MOUNT_NAMESPACE_PROBLEM="unshare --mount fails here: $err"
        return 1
        ;;
    esac
}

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
