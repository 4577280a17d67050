# What `cmake --install <build> --prefix <dir>` lays out, every folder
# relative to the prefix so that an installation runs wherever it is put:
#
#   bin/                      the programs (kestrune_install of a program)
#   <libdir>/kestrune/        the shared modules the programs load: the shell
#                             extensions, the feed component, the phone
#                             simulator (kestrune_install of a shared library)
#   <datadir>/kestrune/       the modules' data (the extensions' icon resources)
#   <datadir>/applications/, <datadir>/icons/hicolor/
#                             the desktop entry and the theme icons
#
# The programs find the modules and data relative to their own folder
# (platform/paths/InstallLayout.h); in the build tree everything lies in bin/.
# Tests, test helpers, benchmarks and build tools are not installed.
include(GNUInstallDirs)

foreach(_dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
  if(IS_ABSOLUTE "${${_dir}}")
    message(FATAL_ERROR "${_dir} must be relative to the prefix (got ${${_dir}})")
  endif()
endforeach()

set(KESTRUNE_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/kestrune)
set(KESTRUNE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kestrune)
# The way from the programs' folder to the modules', and from the modules' to
# their data, as the installation lays them out.
file(RELATIVE_PATH KESTRUNE_BIN_TO_MODULES /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${KESTRUNE_INSTALL_MODULEDIR})
file(RELATIVE_PATH KESTRUNE_MODULES_TO_DATA /prefix/${KESTRUNE_INSTALL_MODULEDIR}
     /prefix/${KESTRUNE_INSTALL_DATADIR})

# kestrune_install(target...): installs programs into bin/ and shared
# libraries into the modules' folder.
function(kestrune_install)
  foreach(_t IN LISTS ARGN)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      install(TARGETS ${_t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    elseif(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${_t} LIBRARY DESTINATION ${KESTRUNE_INSTALL_MODULEDIR})
    else()
      message(FATAL_ERROR "kestrune_install: ${_t} is no program or shared library")
    endif()
  endforeach()
endfunction()
