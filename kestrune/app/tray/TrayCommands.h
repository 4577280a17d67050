/*
 * Fixed integers naming the tray window's commands and its icon. The tests pass these same values
 * to OnCommand and MenuAction, so the window and its tests agree on them only through this header.
 */
#pragma once
// Command numbers of the tray window and its menu.
namespace kestrune::tray {

constexpr int ID_OK = 1;
constexpr int ID_CANCEL = 2;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_WORK_OFFLINE = 32773;
constexpr int ID_CHOOSE_DRIVE = 32779;
constexpr int ID_UNMOUNT = 32780;
constexpr int ID_LOG_MONITOR = 32783;
constexpr int ID_TOGGLE_LOG_STARTUP = 32786;
constexpr int ID_PHONE_CONNECT = 32788;
constexpr int ID_OPTIONS = 32790;
constexpr int ID_NOTHING = 32798;
constexpr int ID_HELP_WEBSITE = 32802;
constexpr int ID_SYNCHRONIZE = 32805;
constexpr int ID_RESTART_SERVICE = 32810;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;

constexpr int kTrayIconId = 202;

} // namespace kestrune::tray
