#pragma once
// Where the drive image lies: the Image setting of the user, or, while the
// user has none (or an empty one), drive.img in the user's data folder
// ($XDG_DATA_HOME/kestrune, $KESTRUNE_ROOT/data), where a first image is
// made and found again.
#include <string>

namespace kestrune {

// The image file's name when no Image is set.
inline constexpr const char* kDefaultImageName = "drive.img";

// The image in the user's data folder.
std::string DefaultImagePath();

// The Image setting (HKEY_CURRENT_USER), else DefaultImagePath(); isDefault,
// when given, tells which.
std::string ImageLocation(bool* isDefault = nullptr);

} // namespace kestrune
