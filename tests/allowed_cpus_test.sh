#!/usr/bin/env bash
# The benchmark pins its programs to CPUs the caller allows: the helper it
# picks them with follows an affinity that leaves CPU 0 out.
set -euo pipefail
common="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/common.sh"
# allowed_under CPULIST: what the helper finds under that affinity.
allowed_under() {
    taskset -c "$1" bash -c 'source "$1"; allowed_cpus | paste -sd " "' sh "$common"
}

read -r -a mine < <(bash -c 'source "$1"; allowed_cpus | paste -sd " "' sh "$common")
last="${mine[-1]}"
[ "$(allowed_under "$last")" = "$last" ]
# A range and a single CPU, as the kernel lists them.
if [ ${#mine[@]} -ge 4 ] && [ "${mine[2]}" -eq $((mine[1] + 1)) ]; then
    [ "$(allowed_under "${mine[1]}-${mine[2]},$last")" = "${mine[1]} ${mine[2]} $last" ]
fi
echo "allowed CPUs: ${mine[*]}; under taskset -c $last: $last"
