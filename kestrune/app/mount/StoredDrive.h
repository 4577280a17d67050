#pragma once
// The drive the settings name: the image of the Image setting attached at
// the letter of the Drive setting. Used at start-up to make sure the drive
// is there without asking anybody.
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

// Whether the Drive setting names a letter whose drive is there; drive
// receives the setting. A letter left behind by a virtual disk that is gone
// is removed first (it counts as not mounted). FALSE, drive untouched, when
// the setting cannot be read.
BOOL IsStoredDriveMounted(std::string& drive);

// The stored image at the stored letter, no dialog: when Drive names a
// letter and MountWhenStartup is set, MountImage of Image there (its own
// boxes and log lines when that fails). "Cannot locate image file" in a box
// when Image cannot be read. TRUE when the drive is mounted.
BOOL MountStoredDrive();

} // namespace kestrune
