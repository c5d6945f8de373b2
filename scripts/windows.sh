#!/usr/bin/env bash
# Cross-builds MarvolaSol for 64-bit Windows with MinGW-w64, against static
# builds of GLFW and GLEW made from Debian's own source packages, and makes
# a zip and an NSIS installer of it. Prints the zip's path, then the
# installer's, as its last two lines.
#
#   scripts/windows.sh [--output DIR] [--authenticode FILE.p12 [--authenticode-pass FILE]
#                       [--authenticode-timestamp URL]]     (default build-windows/)
#
# With --authenticode, the .exe is signed with the certificate and key in
# FILE.p12 (PKCS#12; its passphrase, if it has one, the first line of the
# file --authenticode-pass names) before the zip and the installer are made,
# and the installer itself after, by Debian's osslsigncode: Windows then
# names the publisher instead of warning of an unknown one. The signing
# time is the source's (SOURCE_DATE_EPOCH), so the same certificate gives
# the same bytes; such a signature is trusted only while the certificate
# is. With --authenticode-timestamp, each signature is also time-stamped
# by the RFC 3161 time-stamping server at URL, and Windows then trusts it
# after the certificate has expired; its stamp, the server's time, differs
# from run to run, and so do the bytes. Without --authenticode nothing is
# signed. A signing that fails leaves no unsigned installer under the
# installer's name.
#
# It works in a folder of its own inside DIR, marvolasol-windows/, and
# leaves everything else in DIR alone. The sources come through a private
# apt configuration in that folder (its own sources list, lists and cache),
# with deb-src entries for the Debian suites the machine uses; the
# machine's own apt configuration is not changed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

authenticode=""
authenticode_pass=""
authenticode_timestamp=""
options=()
while [ $# -gt 0 ]; do
    case "$1" in
    --authenticode)
        authenticode="$(realpath -m -- "${2:?--authenticode needs a PKCS#12 file}")"
        shift 2
        ;;
    --authenticode-pass)
        authenticode_pass="$(realpath -m -- "${2:?--authenticode-pass needs a file}")"
        shift 2
        ;;
    --authenticode-timestamp)
        authenticode_timestamp="${2:?--authenticode-timestamp needs the URL of a time-stamping server}"
        shift 2
        ;;
    *) options+=("$1"); shift ;;
    esac
done
parse_output_option "$REPO/build-windows" ${options[@]+"${options[@]}"}
if [ -z "$authenticode" ] && [ -n "$authenticode_pass$authenticode_timestamp" ]; then
    echo "windows.sh: --authenticode-pass and --authenticode-timestamp go with --authenticode" >&2
    usage
fi
if [ -n "$authenticode_timestamp" ] && ! [[ "$authenticode_timestamp" =~ ^https?://[^[:space:]]+$ ]]; then
    echo "windows.sh: --authenticode-timestamp takes an http:// or https:// URL," \
        "not '$authenticode_timestamp'" >&2
    exit 2
fi
for given in "$authenticode" "$authenticode_pass"; do
    if [ -n "$given" ] && { [ ! -f "$given" ] || [ ! -r "$given" ]; }; then
        echo "windows.sh: cannot read $given" >&2
        exit 1
    fi
done

ensure_packages "${WINDOWS_PACKAGES[@]}"
[ -z "$authenticode" ] || ensure_packages osslsigncode

# The folder carries a mark; one without it is somebody else's and is
# refused. What a run makes there: apt/, src/, deps/, deps-build/, build/
# and build.log; it removes nothing else. A signal or a failure ends the
# whole build with the script.
end_groups_on_exit
own_tmpdir
# osslsigncode takes the whole of a passphrase file as the passphrase: its
# first line goes to it, in a file of the run's own that only its user may
# read.
if [ -n "$authenticode_pass" ]; then
    passphrase=""
    IFS= read -r passphrase < "$authenticode_pass" || true
    passphrase=${passphrase%$'\r'} # (a line ended by CR LF)
    authenticode_pass="$OWN_TMPDIR/authenticode-pass"
    (umask 077 && printf '%s' "$passphrase" > "$authenticode_pass")
    unset passphrase
fi
work="$OUTPUT/marvolasol-windows"
claim_folder "$work"
# The same source gives the same bytes: the time the .exe's header, the
# zip's entries and the installer's files carry is the source's.
source_date_epoch "$(inside_tree "$work")"
log="$work/build.log"
: > "$log"

# step DESCRIPTION COMMAND...: runs a step into the log; on failure shows
# its end and stops.
step() {
    local what="$1"
    shift
    echo "== $what" >> "$log"
    in_own_group "$@" >> "$log" 2>&1 || {
        tail -n 40 "$log" >&2
        echo "windows.sh: $what failed; the whole log is $log" >&2
        exit 1
    }
}

# debian_source_entries: a deb-src entry (deb822) for each suite of
# Debian's archive that apt reads packages from here, signed by Debian's
# archive key, so that apt checks the sources as it checks the packages.
debian_source_entries() {
    apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Identifier: Packages' | sort -u | while read -r origin uri suite component; do
        [ "$origin" = Debian ] || continue
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' \
            "$uri" "$suite" "$component"
        printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n'
    done
}

# fetch_sources: Debian's glfw3 and glew source packages, unpacked in src/,
# and from mingw-w64's (downloaded, not unpacked: it is large) the licence
# files it writes for programs that link its runtime and the winpthreads
# sources whose notices stand only in their heads: those of the suites the
# machine uses, or where the archive cannot give them (a mirror's copy of
# testing may lack its sources), those of the nearest release that has
# them, stable's, said so in one line.
fetch_sources() {
    local apt="$work/apt" sources="$work/apt/sources.list.d/debian-sources.sources" from
    for from in machine stable; do
        rm -rf "$apt" "$work/src"
        mkdir -p "$work/src"
        private_apt "$apt"
        if [ "$from" = machine ]; then
            debian_source_entries > "$sources"
        else
            debian_source "$(debian_mirrors | head -n1)" "$from" | sed 's/^Types: deb$/Types: deb-src/' > "$sources"
        fi
        if [ ! -s "$sources" ]; then
            echo "windows.sh: apt knows of no suite of Debian's archive here;" \
                "run 'apt-get update' first" >&2
            exit 1
        fi
        step "apt-get update (deb-src, $from)" apt-get "${APT_OPTIONS[@]}" update
        echo "== apt-get source glfw3 glew, mingw-w64's licence files ($from)" >> "$log"
        if in_own_group env -C "$work/src" apt-get "${APT_OPTIONS[@]}" source glfw3 glew >> "$log" 2>&1 &&
            fetch_mingw_source >> "$log" 2>&1 && mingw_licence_files >> "$log" 2>&1; then
            [ "$from" = machine ] ||
                echo "windows.sh: the archive gave no GLFW and GLEW sources of this release;" \
                    "built from Debian $from's"
            return 0
        fi
    done
    tail -n 40 "$log" >&2
    echo "windows.sh: apt-get source glfw3 glew mingw-w64 failed; the whole log is $log" >&2
    exit 1
}

# fetch_mingw_source: mingw-w64's source package, downloaded into src/: of
# the runtime installed here where the archive has it, else its newest.
fetch_mingw_source() {
    local installed
    installed="$(dpkg-query -W -f '${source:Version}' mingw-w64-common 2> /dev/null || true)"
    if [ -n "$installed" ] && in_own_group env -C "$work/src" apt-get "${APT_OPTIONS[@]}" source \
        --download-only "mingw-w64=$installed"; then
        return 0
    fi
    in_own_group env -C "$work/src" apt-get "${APT_OPTIONS[@]}" source --download-only mingw-w64
}

# mingw_licence_files: from mingw-w64's upstream tarball in src/, the files
# the notices take (packaging/third-party.list), in src/mingw-w64-VERSION/
# as upstream lays them out.
mingw_licence_files() {
    local tarball
    tarball="$(find "$work/src" -maxdepth 1 -name 'mingw-w64_*.orig.tar.*' ! -name '*.asc' | sort |
        tail -n1)"
    [ -n "$tarball" ] || { echo "no mingw-w64 tarball in $work/src"; return 1; }
    tar -C "$work/src" -xf "$tarball" --wildcards --no-anchored \
        'COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt' \
        'mingw-w64-libraries/winpthreads/COPYING' \
        'mingw-w64-libraries/winpthreads/src/mutex.c' \
        'mingw-w64-libraries/winpthreads/src/spinlock.c'
}

# build_dependency NAME SOURCE_DIR [CMAKE ARGS...]: a static build of a
# library, installed into deps/.
build_dependency() {
    local name="$1" source="$2"
    shift 2
    # GLEW's CMake file asks for a CMake older than 3.5, whose ways CMake 4
    # (testing) no longer has: the policy floor lets it configure.
    step "configure $name" cmake -S "$source" -B "$work/deps-build/$name" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DCMAKE_INSTALL_PREFIX="$work/deps" "$@"
    step "build $name" cmake --build "$work/deps-build/$name" --parallel "$(nproc)"
    step "install $name" cmake --install "$work/deps-build/$name"
}

toolchain="$REPO/cmake/mingw-w64-x86_64.cmake"

# The libraries are made once, and a later run reuses them; .built-from
# names the source packages they were made from. Remove deps/ to make them
# again (from the archive's newest sources); src/ keeps the sources they were
# made from, whose copyright files the notices come from.
built="$work/deps/.built-from"
if [ ! -f "$built" ] || [ ! -d "$work/src" ] || ! compgen -G "$work/src/mingw-w64_*.dsc" > /dev/null; then
    rm -rf "$work/deps" "$work/deps-build"
    fetch_sources
    glfw_source="$(echo "$work"/src/glfw3-*/)"
    glew_source="$(echo "$work"/src/glew-*/)"
    build_dependency glfw "$glfw_source" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
        -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
    build_dependency glew "$glew_source/build/cmake" -DBUILD_UTILS=OFF
    (cd "$work/src" && ls ./*.dsc) > "$built"
fi
# The notices of what the .exe links (packaging/third-party.list), from the
# copyright files of the sources above and of the MinGW-w64 packages that
# build it; CMake puts them beside the program.
"$REPO/scripts/notices.sh" windows "$work/src" > "$work/deps/THIRD-PARTY-NOTICES.txt"

# The preset's options, in this folder, against the libraries above.
# Afresh: the folder may have been made from another checkout (a moved or
# copied one, or another sharing this --output).
step "configure MarvolaSol" cmake -S "$REPO" --preset windows --fresh -B "$work/build" \
    -DCMAKE_FIND_ROOT_PATH="$work/deps"
step "build MarvolaSol" cmake --build "$work/build" --parallel "$(nproc)"
version="$(project_version)"
zip="$work/build/MarvolaSol-$version-win64.zip"
installer="$work/build/MarvolaSol-$version-win64.exe"
rm -f "$zip" "$installer" "$installer.unsigned" "$installer.signed"
# In UTC: a zip entry holds its time as a local date and time. The program
# is signed as CPack stages it (packaging/sign_staged_programs.cmake), once
# stripped, and the installer after.
signing=()
[ -z "$authenticode" ] || signing=("MARVOLA_AUTHENTICODE=$authenticode")
[ -z "$authenticode_pass" ] || signing+=("MARVOLA_AUTHENTICODE_PASS=$authenticode_pass")
[ -z "$authenticode_timestamp" ] || signing+=("MARVOLA_AUTHENTICODE_TIMESTAMP=$authenticode_timestamp")
step "cpack" env -C "$work/build" TZ=UTC ${signing[@]+"${signing[@]}"} cpack -C Release
for made in "$zip" "$installer"; do
    [ -f "$made" ] || { echo "windows.sh: no $made after cpack" >&2; exit 1; }
done
if [ -n "$authenticode" ]; then
    # Out of the installer's name while it is signed: a signing that fails
    # leaves no unsigned installer under it.
    mv -f -- "$installer" "$installer.unsigned"
    step "sign the installer (Authenticode)" osslsigncode sign -pkcs12 "$authenticode" \
        ${authenticode_pass:+-readpass "$authenticode_pass"} \
        ${authenticode_timestamp:+-ts "$authenticode_timestamp"} -h sha256 -n MarvolaSol \
        -time "$SOURCE_DATE_EPOCH" -in "$installer.unsigned" -out "$installer.signed"
    mv -f -- "$installer.signed" "$installer"
    rm -f -- "$installer.unsigned"
fi
echo "$zip"
echo "$installer"
