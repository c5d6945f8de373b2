# Finds valgrind's client-request headers (Debian's valgrind package).
#   Valgrind_FOUND, Valgrind_INCLUDE_DIR
find_path(Valgrind_INCLUDE_DIR valgrind/callgrind.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Valgrind REQUIRED_VARS Valgrind_INCLUDE_DIR)
mark_as_advanced(Valgrind_INCLUDE_DIR)
