#pragma once
// Drive-letter questions of the dialogs and the tray window.
#include "platform/win/WinTypes.h"

namespace kestrune {

// letter in upper case ('e' gives 'E'); any other character as it is.
inline char UpperDriveLetter(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// Whether letter (an uppercase 'A'..'Z') is defined in the drive-letter
// table. C: always is.
BOOL IsDriveLetterInUse(char letter);

// Removes the definition of letter when it names a virtual disk whose drive
// is gone (its mount point is no mount any more: the virtual-disk driver
// ended or was restarted since the drive was made). TRUE when a letter was
// removed. Letters of plain folders are kept.
BOOL RemoveStaleDriveLetter(char letter);

// Whether the volume of letter could be locked now: TRUE when the letter
// has no volume, or nothing is open on it; FALSE, with the log line
// "SYSTEM: Failed to lock device (error=%x).", while a file or folder is open
// on the drive (after a second of looking again, so that a file closed just
// before does not count).
BOOL TestVolumeLock(char letter);

} // namespace kestrune
