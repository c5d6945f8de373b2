#!/usr/bin/env bash
# Static checks over the project's own sources:
#   check-static.sh format|tidy BUILD_DIR|cppcheck|browser-warnings BUILD_WEB_DIR|shell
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
    # The files this build compiles, each once with the flags it is compiled
    # with (a file that several targets compile would otherwise be checked
    # once for each): the platform room's files for the other targets
    # (Windows, the browser) include headers only their toolchains have, and
    # are left to those builds' compilers. The files of test cases
    # (*_test.cpp) are left out: clang-tidy takes long over each, through
    # GoogleTest's headers, more than a small machine's suite can spend;
    # they are compiled with warnings as errors, checked by cppcheck and run
    # under the sanitizers, and the tests' support code, where the tests'
    # machinery is, is checked here.
    database="$(mktemp -d)"
    trap 'rm -rf "$database"' EXIT
    python3 - "$build_dir/compile_commands.json" "$database/compile_commands.json" "$REPO" \
        "${sources[@]}" << 'EOF'
import json, os, sys

given, written, repo, sources = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
wanted = {os.path.normpath(os.path.join(repo, source)) for source in sources
          if source.endswith(".cpp") and not source.endswith("_test.cpp")}
once = {}
for entry in json.load(open(given)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path in wanted and path not in once:
        once[path] = entry
json.dump(list(once.values()), open(written, "w"), indent=1)
EOF
    mapfile -t units < <(python3 -c 'import json, sys; [print(e["file"]) for e in json.load(open(sys.argv[1]))]' \
        "$database/compile_commands.json")
    if [ ${#units[@]} -eq 0 ]; then
        echo "check-static.sh: $build_dir compiles none of the sources" >&2
        exit 1
    fi
    # gcc 12 defaults to C++17, so CMake passes no -std; clang-tidy needs it.
    printf '%s\n' "${units[@]}" |
        xargs -d '\n' -P "$(nproc)" -n 2 clang-tidy -p "$database" --quiet --extra-arg=-std=c++17
    ;;
cppcheck)
    # vmath's vectors zero their storage through the base class, and its
    # identity fills a matrix element by element, which cppcheck does not
    # follow. cppcheck 2.17 (Debian 13) also notes each file whose branches
    # it did not all follow, which is no finding; and 2.22 (testing) asks
    # every plain data struct (the scene's placements, ShaderEntry, the
    # tests' tables of cases) for a constructor, where each is made whole by
    # aggregate initialization.
    cppcheck --language=c++ --enable=warning,style,performance,portability --std=c++17 \
        --library=googletest --inline-suppr --error-exitcode=1 --quiet \
        -I . -I common --suppress=missingIncludeSystem \
        --suppress='uninitDerivedMemberVar:common/vmath.h' \
        --suppress='uninitvar:common/vmath.h' \
        --suppress=normalCheckLevelMaxBranches \
        --suppress=uninitMemberVarNoCtor \
        $(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
    ;;
browser-warnings)
    # The browser build's own compiler (Emscripten's clang) over the files
    # that build compiles, with its flags and warnings as errors, checking
    # only: the build itself goes on without -Werror, as users build it.
    build_dir="${2:?browser build directory with compile_commands.json}"
    python3 - "$build_dir/compile_commands.json" "$REPO" "$(nproc)" << 'EOF'
import concurrent.futures, json, shlex, subprocess, sys

commands, repo, jobs = json.load(open(sys.argv[1])), sys.argv[2] + "/", int(sys.argv[3])
ours = [c for c in commands
        if c["file"].startswith(repo) and not c["file"][len(repo):].startswith("build")]
if not ours:
    sys.exit(f"check-static.sh: {sys.argv[1]} compiles none of the sources")


def check(entry):
    # The compile command without its output: -c and -o FILE go, or clang
    # 21 warns that they are unused.
    args, given = [], iter(shlex.split(entry["command"]))
    for arg in given:
        if arg == "-o":
            next(given)
        elif arg != "-c":
            args.append(arg)
    args += ["-fsyntax-only", "-Werror"]
    done = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


failed = False
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for status, output in pool.map(check, ours):
        if status != 0:
            failed = True
            print(output, end="", file=sys.stderr)
sys.exit(1 if failed else 0)
EOF
    ;;
shell)
    # The scripts run with pipefail, under which a producer piped into
    # grep -q fails at random: grep ends at its first match, and a producer
    # that writes after that (apt-cache, gpg, bash's line-buffered echo)
    # then fails, and with it the pipeline. grep -q reads a process
    # substitution or a here-string instead.
    # A pipeline continued on the next line (a line that ends in |) is read
    # as one line.
    mapfile -t scripts < <(git_here ls-files '*.sh' .ci/run 2> /dev/null ||
        find . -path './build*' -prune -o -name '*.sh' -print)
    if awk '{
            line = $0
            start = FNR
            while (line ~ /\|[[:space:]]*$/ && (getline continued) > 0)
                line = line " " continued
            if (line ~ /\|[[:space:]]*grep([[:space:]]+-[a-zA-Z]+)*[[:space:]]+-[a-zA-Z]*q/) {
                print FILENAME ":" start ": " line
                found = 1
            }
        }
        END { exit !found }' "${scripts[@]}"; then
        echo "check-static.sh: a pipeline into grep -q (above) fails at random under pipefail" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: $0 format|tidy BUILD_DIR|cppcheck|browser-warnings BUILD_DIR|shell" >&2
    exit 2
    ;;
esac
