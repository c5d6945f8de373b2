# Every case of a GoogleTest program, registered with CTest by one rule:
#
#   register_cases(TARGET PREFIX prefix [LABEL label] [NEEDS fixture...]
#                  [TIMEOUT seconds] [ENVIRONMENT VAR=value...] [LOCK resource]
#                  [ALONE])
#
# Once the program is linked, what it lists (--gtest_list_tests) becomes one
# CTest test a case, named PREFIX.Suite.Case, with the program's label, the
# fixtures it needs, its timeout, its environment, the resource it locks and
# whether its cases run alone. A case whose parameter prints where it runs
# (a row of the window systems' table: "x11 {label x11}", "sway_glfw_3_4
# {label desktops, needs glfw_wayland}", "zink {label x11, alone}") takes
# that label instead, those fixtures besides, and runs alone where it says
# so; a case with no label fails the build. So a new row, or a new case,
# lands in its stage with no edit here, and no filter can leave one out.
# build.every_case_registered holds the result to each program's list
# (every_case_registered.py).
set(MARVOLA_LIST_CASES ${CMAKE_CURRENT_LIST_DIR}/list_cases.cmake)

function(register_cases target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALONE" "PREFIX;LABEL;TIMEOUT;LOCK" "NEEDS;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${cases_file}
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "PREFIX=${arg_PREFIX}"
            -D "LABEL=${arg_LABEL}" -D "NEEDS=${arg_NEEDS}" -D "TIMEOUT=${arg_TIMEOUT}"
            -D "ENVIRONMENT=${arg_ENVIRONMENT}" -D "LOCK=${arg_LOCK}" -D "ALONE=${arg_ALONE}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -D "CASES_FILE=${cases_file}" -P ${MARVOLA_LIST_CASES}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS \"${cases_file}\")\n"
       "  include(\"${cases_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  set_target_properties(${target} PROPERTIES MARVOLA_CASE_PREFIX ${arg_PREFIX})
endfunction()

# The GoogleTest programs of this directory (those that link GoogleTest
# themselves), a line each in FILE: the program, a tab, the prefix its cases
# are registered under (empty for one that no rule registers).
function(write_test_programs file)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND links MATCHES "GTest::gtest")
      get_target_property(prefix ${target} MARVOLA_CASE_PREFIX)
      if(NOT prefix)
        set(prefix "")
      endif()
      string(APPEND lines "$<TARGET_FILE:${target}>\t${prefix}\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()
