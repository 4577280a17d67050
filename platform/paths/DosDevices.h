#pragma once
// The drive-letter table: which letters are defined and what they stand
// for, shared by every process of the user. Each defined letter X is a
// symbolic link RuntimeDir()/dosdevices/x: whose content is the target as
// it was defined. The system drive C: is always defined and stands for "/".
//
// A letter has two views:
//  - the user view, X's mount point DrivesDir()/X, served by the file-system
//    filter: what users, the file manager, the shell extensions and the mail
//    feed see, and where operations are handed up to kestrune;
//  - the engine view, the backing folder of the attached volume, where
//    kestrune does its own file I/O without passing the filter.
// Targets a letter may have:
//  - "\Device\kestrunefd\kestrunefd<n>", virtual disk n: user view the mount
//    point, engine view BackingDir(n);
//  - an absolute folder "/...", a plain folder with no filter in front of it:
//    both views are that folder.
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace kestrune::paths {

constexpr DWORD DDD_RAW_TARGET_PATH = 0x00000001;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x00000002;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x00000004;
constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x00000008;

// Device name prefix of the virtual disks; the disk number follows.
constexpr std::string_view kVirtualDiskDevicePrefix = "\\Device\\kestrunefd\\kestrunefd";

enum class DriveView { User, Engine };

std::string DosDevicesDir();                 // RuntimeDir()/dosdevices
std::string BackingDir(unsigned diskNumber); // RuntimeDir()/backing/<n>
std::string MountPoint(char letter);         // DrivesDir()/<LETTER>

// The letter of a device name "X:" (any case), upper-cased; nullopt when the
// name has another form.
std::optional<char> DriveLetterOf(std::string_view deviceName);

// Defines, replaces or removes the letter deviceName ("X:"). A new
// definition replaces an old one. With DDD_REMOVE_DEFINITION the target may
// be empty; with DDD_EXACT_MATCH_ON_REMOVE too, the letter is removed only
// when its target equals the one given. Returns FALSE with the last error
// set: ERROR_INVALID_PARAMETER for a bad name or target, ERROR_ACCESS_DENIED
// for C:, ERROR_FILE_NOT_FOUND when removing a letter that is not defined,
// or the error of the file-system call.
BOOL DefineDosDevice(DWORD flags, std::string_view deviceName, std::string_view targetPath);

// The target of a defined letter; nullopt with last error
// ERROR_FILE_NOT_FOUND when it is not defined (ERROR_INVALID_PARAMETER for a
// bad name).
std::optional<std::string> QueryDosDevice(std::string_view deviceName);

// The folder that serves the root of a defined letter in the given view;
// nullopt with last error ERROR_PATH_NOT_FOUND when the letter is not
// defined or its target has no folder.
std::optional<std::string> DriveRoot(char letter, DriveView view);

// While an object of this class lives on a thread, DriveRoot on that thread
// reads each letter's link once and answers from what it read: for a run of
// work on one folder that maps the same letter again and again. Objects may
// nest; a letter this thread defines or removes is read again.
class DriveLetterSnapshot {
public:
    DriveLetterSnapshot();
    ~DriveLetterSnapshot();
    DriveLetterSnapshot(const DriveLetterSnapshot&) = delete;
    DriveLetterSnapshot& operator=(const DriveLetterSnapshot&) = delete;
};

} // namespace kestrune::paths
