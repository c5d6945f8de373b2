# The Debian packages each step needs, and how they come: the package
# lists, the names chosen by what apt offers, the install of what is
# missing, Wine from a nearer release where this one has none, and private
# apt configurations (another release's packages, pinned beside the
# machine's) that never read or change the machine's own. Sourced by
# common.sh.

# Packages whose names differ between Debian releases are chosen by what apt
# offers here (see test_packages), never by the release's name or number:
# the next release would break that choice.

# Packages to build and run the program.
BUILD_PACKAGES=(cmake make g++ libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri libwayland-dev)
# To build the Debian package with Debian's own tooling.
PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev cmake imagemagick appstream
                  libglfw3-dev libglew-dev libgl-dev libwayland-dev)
# To check the Debian package as Debian's QA does (scripts/debian-check.sh):
# built in a clean root, its tests run in another, installed, upgraded and
# purged in a third, and built twice under varied conditions.
DEBIAN_QA_PACKAGES=(sbuild autopkgtest piuparts mmdebstrap uidmap reprotest)
# To build the browser version and serve it.
WEB_PACKAGES=(cmake make emscripten python3 imagemagick)
# To cross-build the Windows version and its zip and installer: MinGW-w64,
# NSIS, and dpkg-dev, with which apt unpacks Debian's GLFW and GLEW sources.
WINDOWS_PACKAGES=(cmake make g++-mingw-w64-x86-64-posix nsis dpkg-dev xz-utils)
# And to test it: a virtual X server, XTest, GoogleTest, the static checkers,
# headless Chromium with what the browser tests read its answers with,
# headless weston (its image viewer also a window behind the program on KWin;
# its development files, whose package name carries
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
# KDE Plasma's KWin with its common files (KWin 6 finds no decoration
# plugin without them, and kwin-wayland does not depend on them on Debian
# 13) and the protocols its test client speaks (kwin_x11, Plasma's X11
# session, where apt offers it: see kwin_x11), and xhost,
# with which a compositor's user lets the tests' user use its Xwayland;
# Mesa's Vulkan CPU driver (lavapipe), on which Mesa's zink runs the
# program as an OpenGL on Vulkan; the locales' sources, from which a test
# makes a user's UTF-8 locale; and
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
               kwin-wayland kwin-common plasma-wayland-protocols x11-xserver-utils
               mesa-vulkan-drivers
               locales osslsigncode openssl)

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
# newest weston apt offers (libweston-10-dev on Debian 12, libweston-14-dev
# on 13, libweston-16-dev on testing), or the one installed where apt offers
# none.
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

# kwin_x11: KWin's X11 build, Plasma's X11 session (Debian 12's default
# Plasma), where apt offers it; without it, its rows say why they cannot run.
kwin_x11() {
    if apt_offers kwin-x11; then
        echo kwin-x11
    else
        echo "${0##*/}: apt offers no kwin-x11 (Plasma's X11 session) here;" \
            "its rows will say it cannot run" >&2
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
# KWin's decoration plugin and X11 build, and the browsers of the other engines,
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
    mapfile -t -O "${#TEST_PACKAGES[@]}" TEST_PACKAGES < <(kwin_x11)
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

# require_suite_name SCRIPT SUITE: SUITE names folders and apt sources, so
# it is to look like a Debian suite's name; otherwise SCRIPT says so, and
# the script ends with status 2.
require_suite_name() {
    [[ "$2" =~ ^[a-z][a-z0-9-]*$ ]] && return 0
    echo "$1: '$2' is no Debian suite name" >&2
    exit 2
}

# debian_source URI SUITE...: an apt source stanza for those suites of
# Debian's archive at URI (main), checked against Debian's archive key.
debian_source() {
    local uri="$1"
    shift
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
        "$uri" "$*" /usr/share/keyrings/debian-archive-keyring.gpg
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
