# Run by `cmake --install` after everything else is installed
# (KESTRUNE_MACHINE_BINDIR: the programs' folder, relative to the prefix).
# The installed kestrune-machine writes what the machine needs into the
# machine hive: the driver services' entries, naming the installed programs,
# and the shell extensions' machine-wide part. Every user's programs only
# read it, so it must be written here, by root:
#   - as root: into /etc/kestrune (or $KESTRUNE_ROOT/machine), which it
#     hands to root alone;
#   - with DESTDIR set (a package being staged, by any user): into
#     $DESTDIR/etc/kestrune, for the package to carry;
#   - as another user without DESTDIR: nothing is written, and this says so;
#     the installation itself does not fail (its programs then need a root
#     step before users can start the drive).
set(_programs "${CMAKE_INSTALL_PREFIX}/${KESTRUNE_MACHINE_BINDIR}")
set(_helper "$ENV{DESTDIR}${_programs}/kestrune-machine")
set(_args install)
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  list(APPEND _args --hive-dir "$ENV{DESTDIR}/etc/kestrune")
endif()
execute_process(COMMAND "${_helper}" ${_args} "${_programs}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
string(STRIP "${_out}" _out)
string(STRIP "${_err}" _err)
if(_rc EQUAL 0)
  string(REPLACE "\n" "\n--   " _out "${_out}")
  message(STATUS "Machine hive:\n--   ${_out}")
elseif(_rc EQUAL 3)
  message(NOTICE "${_err}\nThe machine hive was left as it is: run `cmake --install` as root "
                 "(or `${_programs}/kestrune-machine install` as root) before users start "
                 "kestrune.")
else()
  message(FATAL_ERROR "kestrune-machine failed (${_rc}): ${_err}")
endif()
