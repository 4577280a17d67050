# Run by `cmake --install` after the theme icons (KESTRUNE_ICON_THEME: the
# theme's folder, relative to the prefix). A theme whose icon cache predates
# the new icons hides them from the desktop, so such a cache is made again;
# a staged install (DESTDIR set) leaves that to the package's own step.
set(_theme "${CMAKE_INSTALL_PREFIX}/${KESTRUNE_ICON_THEME}")
find_program(_update gtk-update-icon-cache)
if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${_theme}/icon-theme.cache" AND _update)
  execute_process(COMMAND "${_update}" --quiet --force "${_theme}")
endif()
