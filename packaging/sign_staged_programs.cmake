# Run by CPack once it has staged (and stripped) what a package holds,
# before packing it (CPACK_PRE_BUILD_SCRIPTS): where scripts/windows.sh is
# asked to sign for Windows (Authenticode), every staged program is signed
# with the certificate and key of the PKCS#12 file MARVOLA_AUTHENTICODE
# names (its passphrase the whole of MARVOLA_AUTHENTICODE_PASS's file, if
# set, which windows.sh writes), dated SOURCE_DATE_EPOCH, so that the same
# certificate gives the same bytes; and time-stamped by the RFC 3161 server
# MARVOLA_AUTHENTICODE_TIMESTAMP names, if set. Signed here, after the
# strip: a signature covers the bytes the package holds.
if(NOT DEFINED ENV{MARVOLA_AUTHENTICODE})
  return()
endif()
set(pass "")
if(DEFINED ENV{MARVOLA_AUTHENTICODE_PASS})
  set(pass -readpass "$ENV{MARVOLA_AUTHENTICODE_PASS}")
endif()
set(stamp "")
if(DEFINED ENV{MARVOLA_AUTHENTICODE_TIMESTAMP})
  set(stamp -ts "$ENV{MARVOLA_AUTHENTICODE_TIMESTAMP}")
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(program IN LISTS programs)
  file(REMOVE "${program}.signed")
  execute_process(COMMAND osslsigncode sign -pkcs12 "$ENV{MARVOLA_AUTHENTICODE}" ${pass} ${stamp}
                          -h sha256 -n MarvolaSol -time "$ENV{SOURCE_DATE_EPOCH}"
                          -in "${program}" -out "${program}.signed"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${program}.signed" "${program}")
endforeach()
