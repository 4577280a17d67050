# Run by `cmake --install`: writes a desktop entry whose Exec names the
# installed program by its full path, which is known only now (the prefix
# is the one given to the install). Set before it runs:
#   KESTRUNE_DESKTOP_TEMPLATE  the entry, "@KESTRUNE_DESKTOP_EXEC@" standing
#                              for the command
#   KESTRUNE_DESKTOP_PROGRAM   the program, relative to the prefix
#   KESTRUNE_DESKTOP_DESTINATION  the entry's folder, relative to the prefix
#   KESTRUNE_DESKTOP_STAGE     a folder of the build for the written entry
set(_program "${CMAKE_INSTALL_PREFIX}/${KESTRUNE_DESKTOP_PROGRAM}")
if(_program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "a desktop entry cannot name the program ${_program}")
endif()
if(_program MATCHES "^[A-Za-z0-9/._+,=@:-]+$")
  set(_exec "${_program}")
else()
  # A word with reserved characters is quoted, and ", `, $ and \ in it are
  # escaped; then every \ is escaped again, as in any string of the entry.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _quoted "${_program}")
  string(REPLACE "\\" "\\\\" _quoted "${_quoted}")
  set(_exec "\"${_quoted}\"")
endif()
# "%" starts a field code.
string(REPLACE "%" "%%" KESTRUNE_DESKTOP_EXEC "${_exec}")

get_filename_component(_name "${KESTRUNE_DESKTOP_TEMPLATE}" NAME_WE)
configure_file("${KESTRUNE_DESKTOP_TEMPLATE}" "${KESTRUNE_DESKTOP_STAGE}/${_name}.desktop" @ONLY)
file(INSTALL "${KESTRUNE_DESKTOP_STAGE}/${_name}.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${KESTRUNE_DESKTOP_DESTINATION}")
