#!/usr/bin/env bash
# Static checks over the project's own sources: check-static.sh format|tidy|cppcheck BUILD_DIR
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$REPO"
# A checkout owned by another user than the one running the checks is still
# this checkout: git would otherwise refuse it as a "dubious" repository.
git_here() { git -c safe.directory="$REPO" "$@"; }
if git_here rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t sources < <(git_here ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi

case "${1:-}" in
format)
    clang-format --dry-run --Werror "${sources[@]}"
    ;;
tidy)
    build_dir="${2:?build directory with compile_commands.json}"
    # The files this build compiles, each with the flags it is compiled
    # with: the platform room's files for the other targets (Windows, the
    # browser) include headers only their toolchains have, and are left to
    # those builds' compilers.
    mapfile -t compiled < <(sed -n 's/^ *"file": *"\(.*\)",*$/\1/p' \
        "$build_dir/compile_commands.json")
    units=()
    for unit in "${sources[@]}"; do
        [[ "$unit" == *.cpp ]] || continue
        for file in "${compiled[@]}"; do
            if [[ "$file" == */"${unit#./}" ]]; then
                units+=("$unit")
                break
            fi
        done
    done
    if [ ${#units[@]} -eq 0 ]; then
        echo "check-static.sh: $build_dir compiles none of the sources" >&2
        exit 1
    fi
    # gcc 12 defaults to C++17, so CMake passes no -std; clang-tidy needs it.
    printf '%s\n' "${units[@]}" |
        xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet --extra-arg=-std=c++17
    ;;
cppcheck)
    # vmath's vectors zero their storage through the base class, which
    # cppcheck does not follow. cppcheck 2.17 (Debian 13) also notes each
    # file whose branches it did not all follow, which is no finding.
    cppcheck --language=c++ --enable=warning,style,performance,portability --std=c++17 \
        --library=googletest --inline-suppr --error-exitcode=1 --quiet \
        -I . -I common --suppress=missingIncludeSystem \
        --suppress='uninitDerivedMemberVar:common/vmath.h' \
        --suppress=normalCheckLevelMaxBranches \
        $(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
    ;;
*)
    echo "usage: $0 format|tidy BUILD_DIR|cppcheck" >&2
    exit 2
    ;;
esac
