# Run after a test program is linked (cases.cmake): writes CASES_FILE, one
# add_test a case PROGRAM lists, with the properties the program's
# registration gives (PREFIX, LABEL, NEEDS, TIMEOUT, ENVIRONMENT, LOCK,
# ALONE) or, for a case whose parameter prints "{label L[, needs F...][,
# alone]}", the label it says, those fixtures besides the program's, and
# running alone where it says so.
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listed
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listed}${errors}")
endif()

# A parameter's text may hold what CMake's lists would split at or take for
# brackets; the cases' own names never do.
string(REPLACE ";" "<semicolon>" listed "${listed}")
string(REPLACE "[" "<" listed "${listed}")
string(REPLACE "]" ">" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")

set(script "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.(  # .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^  ([^ ]+)(  # GetParam\\(\\) = (.*))?$")
    continue()
  endif()
  set(case "${suite}.${CMAKE_MATCH_1}")
  set(parameter "${CMAKE_MATCH_3}")
  set(label "${LABEL}")
  set(needs "${NEEDS}")
  set(alone "${ALONE}")
  if(parameter MATCHES "{label ([^,}]+)(, needs ([^,}]+))?(, alone)?}$")
    set(label "${CMAKE_MATCH_1}")
    string(REPLACE " " ";" row_needs "${CMAKE_MATCH_3}")
    list(APPEND needs ${row_needs})
    if(CMAKE_MATCH_4)
      set(alone TRUE)
    endif()
  endif()
  if(label STREQUAL "")
    message(FATAL_ERROR "${PREFIX}.${case}: no label; its program is registered without one, "
                        "and its parameter (\"${parameter}\") names none")
  endif()
  set(name "${PREFIX}.${case}")
  string(APPEND script
         "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${case}]==] "
         "--gtest_also_run_disabled_tests)\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY "
         "[==[${WORKING_DIRECTORY}]==] LABELS [==[${label}]==] TIMEOUT ${TIMEOUT} "
         "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  if(needs)
    string(APPEND script
           "set_tests_properties([==[${name}]==] PROPERTIES FIXTURES_REQUIRED [==[${needs}]==])\n")
  endif()
  if(ENVIRONMENT)
    string(APPEND script
           "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  endif()
  if(LOCK)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK ${LOCK})\n")
  endif()
  if(alone)
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RUN_SERIAL TRUE)\n")
  endif()
  if(case MATCHES "(^|\\.|/)DISABLED_")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${CASES_FILE}" "${script}")
