"""Every case of every test program is registered with CTest.

   every_case_registered.py PROGRAMS CTEST BUILD_DIR

PROGRAMS lists the build's GoogleTest programs, a line each: the program's
path, a tab, and the prefix its cases are registered under (empty for a
program no rule registers). Each program's own list of cases
(--gtest_list_tests) is held to what CTest has in BUILD_DIR; a case left out,
or a program registered by no rule, is named.
"""

import json
import subprocess
import sys


def listed_cases(program):
    out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True,
                         text=True, timeout=120).stdout
    cases, suite = [], ""
    for line in out.splitlines():
        if not line.startswith(" "):
            suite = line.split("  #")[0].strip()
        elif line.strip():
            cases.append(suite + line.split("  #")[0].strip())
    return cases


def registered_tests(ctest, build_dir):
    out = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True,
                         capture_output=True, text=True, timeout=120).stdout
    return {test["name"] for test in json.loads(out)["tests"]}


def main():
    programs_file, ctest, build_dir = sys.argv[1:4]
    registered = registered_tests(ctest, build_dir)
    failures = []
    counted = 0
    for line in open(programs_file, encoding="utf-8").read().splitlines():
        program, prefix = line.split("\t")
        cases = listed_cases(program)
        counted += len(cases)
        if not prefix:
            failures += [f"{program}: {case}: the program is registered by no rule"
                         for case in cases]
            continue
        failures += [f"{program}: {prefix}.{case} is not registered" for case in cases
                     if f"{prefix}.{case}" not in registered]
    for failure in failures:
        print(failure)
    print(f"{counted} cases listed by the test programs, {len(failures)} of them not registered")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
