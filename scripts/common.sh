# Shared by the entry scripts, sourced, not run: the repository root, the
# scripts' usage and their one option, and the CPUs a run may use. Each
# other concern has a file of its own beside (scripts/lib), sourced here:
#   apt.sh        the Debian packages a step needs and where they come from
#   folders.sh    a script's own working folder, and the source tree's files
#   build.sh      configuring and building with CMake's presets
#   roots.sh      mount namespaces for a Debian root's mounts
#   processes.sh  the process tree a script starts, and how it all ends
#   xvfb.sh       a private X server

# The physical path (links resolved), as CMake and git give the tree's paths.
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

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

# package_version: the Debian package's version, debian/changelog's newest
# entry's (the project's version and a Debian revision: 1.0.0-1). Read
# without dpkg-dev, which a new machine may not have yet.
package_version() {
    sed -n '1s/^marvolasol (\([^)]*\)).*/\1/p' "$REPO/debian/changelog"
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

for concern in apt folders build roots processes xvfb; do
    # shellcheck source=/dev/null
    source "$REPO/scripts/lib/$concern.sh"
done
unset concern
