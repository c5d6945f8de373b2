# The Windows build, as a zip and as an NSIS installer. Both hold
# bin/MarvolaSol.exe with the shader pair one level up, as the program looks
# for it from its working directory; the installer's Start-menu shortcut
# starts it in bin/.

# Linked statically: no MinGW runtime DLL (libgcc, libstdc++, winpthread)
# has to sit beside the .exe, which needs only Windows' own DLLs. A GUI
# program (-mwindows: the "Windows GUI" subsystem, main still its entry
# point), so that no console window opens beside the picture when it is
# started from Explorer or the Start menu; its lines still reach a file, a
# pipe or the console of a command prompt (prepare_process).
target_link_options(MarvolaSol PRIVATE -static -mwindows)

# The program's version in its file properties (Windows' Details tab), the
# project's.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in version.rc @ONLY)
target_sources(MarvolaSol PRIVATE ${PROJECT_BINARY_DIR}/version.rc)

install(TARGETS MarvolaSol RUNTIME DESTINATION bin)
install(FILES trans.vert trans.frag DESTINATION .)

# Beside them, in the zip and in what the installer installs: a README, the
# licence, and the notices of the parts linked into the .exe, which
# scripts/windows.sh writes beside the libraries it builds; plain text with
# Windows' line ends.
find_file(MARVOLA_NOTICES THIRD-PARTY-NOTICES.txt PATHS ${CMAKE_FIND_ROOT_PATH}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MARVOLA_NOTICES)
  message(FATAL_ERROR "No THIRD-PARTY-NOTICES.txt in CMAKE_FIND_ROOT_PATH (${CMAKE_FIND_ROOT_PATH}): "
                      "scripts/windows.sh writes it beside the libraries it builds")
endif()
# with_windows_line_ends IN OUT: IN's text in OUT, each line ended by CR LF.
function(with_windows_line_ends in out)
  file(READ ${in} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in README.txt @ONLY
               NEWLINE_STYLE CRLF)
with_windows_line_ends(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
with_windows_line_ends(${MARVOLA_NOTICES} ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARVOLA_NOTICES}
             ${PROJECT_SOURCE_DIR}/packaging/third-party.list)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
              ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)

# The installer's licence page: the program's licence, and the parts linked
# into it (packaging/third-party.list), whose notices it installs.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/third-party.list parts REGEX "^windows ")
set(license_page "")
foreach(part ${parts})
  string(REGEX REPLACE "^windows +[^ ]+ +" "" part "${part}")
  string(APPEND license_page "  - ${part}\n")
endforeach()
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
file(WRITE ${PROJECT_BINARY_DIR}/license-page.txt "${license}
MarvolaSol.exe carries, linked into it, and this installer holds:
${license_page}
Their licences and copyright notices are in THIRD-PARTY-NOTICES.txt, which
this installer installs beside the program, with LICENSE.txt and README.txt.
")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME MarvolaSol)
set(CPACK_PACKAGE_VENDOR "MarvolaSol developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "An animated windmill in an OpenGL window")
set(CPACK_PACKAGE_INSTALL_DIRECTORY MarvolaSol)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/license-page.txt)

# A 64-bit installer for a 64-bit program: NSIS's default stub is 32-bit
# and would install into Program Files (x86). The installer keeps no file
# times (the files it installs get the time of the install, as they would
# anyway), so that the same source gives the same installer: CPack writes
# one of them, its options page, anew at each run. And its own file
# properties carry the project's version, as the program's do.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
SetDateSave off
VIProductVersion ${PROJECT_VERSION}.0
VIFileVersion ${PROJECT_VERSION}.0
VIAddVersionKey /LANG=0 ProductName MarvolaSol
VIAddVersionKey /LANG=0 ProductVersion ${PROJECT_VERSION}
VIAddVersionKey /LANG=0 FileVersion ${PROJECT_VERSION}
VIAddVersionKey /LANG=0 FileDescription \"MarvolaSol ${PROJECT_VERSION} installer\"
VIAddVersionKey /LANG=0 CompanyName \"MarvolaSol developers\"
VIAddVersionKey /LANG=0 LegalCopyright \"Copyright (c) 2022-2026 The MarvolaSol developers\"")
# With the amd64 stub $PROGRAMFILES is the 64-bit Program Files; CPack puts
# the Target line after InstallDir, and a $PROGRAMFILES64 read before it
# resolves to Program Files (x86) under Wine 10 (Debian unstable's).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
set(CPACK_NSIS_DISPLAY_NAME MarvolaSol)
set(CPACK_NSIS_PACKAGE_NAME MarvolaSol)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The icon the list of installed programs shows: the program's own.
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\MarvolaSol.exe")
# A shortcut takes its working directory from the output path at the time
# it is made.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [[
  SetOutPath "$INSTDIR\bin"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\MarvolaSol.lnk" "$INSTDIR\bin\MarvolaSol.exe"
  SetOutPath "$INSTDIR"
]])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[
  Delete "$SMPROGRAMS\$MUI_TEMP\MarvolaSol.lnk"
]])

# Signed for Windows where asked (scripts/windows.sh --authenticode), once
# stripped. Reproducible: the files CPack stages carry the source's time
# (SOURCE_DATE_EPOCH, which scripts/windows.sh sets) and modes that do not
# depend on the umask, which the zip's entries keep.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/sign_staged_programs.cmake
                            ${PROJECT_SOURCE_DIR}/packaging/normalize_staged_files.cmake)

include(CPack)
