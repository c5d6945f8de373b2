#!/usr/bin/env bash
# A plain build needs none of the tests' packages: with each of them hidden
# from CMake in turn, configuring succeeds, one line names what is missing,
# no test is defined, and the program builds. Without valgrind (which only
# the benchmarks' hook needs) the whole plain build passes, as one line says.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for name in GTest X11 PNG nlohmann_json pkg-config; do
    dir="$scratch/$name"
    hide="-DCMAKE_DISABLE_FIND_PACKAGE_$name=TRUE"
    # libweston, and the libraries of the tests' input client on sway, are
    # found through pkg-config, which is then as good as absent (CMake's own
    # FindX11 needs pkg-config's CMake module loaded).
    [ "$name" != pkg-config ] || hide="-DPKG_CONFIG_EXECUTABLE=$scratch/no-pkg-config"
    if ! cmake -S "$repo" -B "$dir" -G "Unix Makefiles" "$hide" > "$dir.log" 2>&1; then
        cat "$dir.log" >&2
        echo "configuring without $name failed" >&2
        exit 1
    fi
    # X11 stands for the XTest part of it.
    missing="${name/X11/X11_Xtst}"
    [ "$name" != pkg-config ] || missing="libweston;wlr_input"
    grep -q "The tests are not built; missing: $missing\$" "$dir.log" || {
        cat "$dir.log" >&2
        echo "no line names $name as missing" >&2
        exit 1
    }
    [ ! -e "$dir/CTestTestfile.cmake" ] || { echo "tests defined without $name" >&2; exit 1; }
    cmake --build "$dir" --target MarvolaSol --parallel 2 > "$dir.build.log" 2>&1 || {
        cat "$dir.build.log" >&2
        echo "the program did not build without $name" >&2
        exit 1
    }
    [ -x "$dir/MarvolaSol" ]
done

# Valgrind's headers hidden: everything a plain build makes is made, the
# hook aside.
dir="$scratch/Valgrind"
if ! cmake -S "$repo" -B "$dir" -G "Unix Makefiles" -DCMAKE_DISABLE_FIND_PACKAGE_Valgrind=TRUE \
    -DMARVOLA_TESTS=OFF > "$dir.log" 2>&1; then
    cat "$dir.log" >&2
    echo "configuring without valgrind failed" >&2
    exit 1
fi
grep -q "The benchmarks' frame hook is not built; missing: Valgrind\$" "$dir.log" || {
    cat "$dir.log" >&2
    echo "no line names valgrind as missing" >&2
    exit 1
}
cmake --build "$dir" --parallel 2 > "$dir.build.log" 2>&1 || {
    cat "$dir.build.log" >&2
    echo "the plain build failed without valgrind" >&2
    exit 1
}
[ -x "$dir/MarvolaSol" ] && [ -x "$dir/bench/one_draw" ]

# The test command's own configuration insists on all of them.
if cmake -S "$repo" -B "$scratch/required" -G "Unix Makefiles" -DMARVOLA_TESTS_REQUIRED=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=TRUE > "$scratch/required.log" 2>&1; then
    echo "a required test build went on without PNG" >&2
    exit 1
fi
grep -q 'The tests need what is missing: PNG' "$scratch/required.log"
echo "plain build: configured and built without each of GTest, X11, PNG, nlohmann_json," \
    "pkg-config (libweston, the input client's libraries), valgrind"
