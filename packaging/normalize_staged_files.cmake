# Run by CPack once it has staged what a package holds, before packing it
# (CPACK_PRE_BUILD_SCRIPTS): every staged file and folder gets the time
# SOURCE_DATE_EPOCH names, where it is set, and a mode that does not depend
# on the umask of whoever builds (folders and programs 755, the rest 644), so
# that the same source packs into the same bytes.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" OR path MATCHES "\\.exe$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
                          ${staged} COMMAND_ERROR_IS_FATAL ANY)
endif()
