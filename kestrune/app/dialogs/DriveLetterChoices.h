#pragma once
// The drive-letter choices of the add-drive and options dialogs. (Whether a
// letter is in use, asked of the letter table, is kestrune/app/mount's
// DriveLetters.)
#include <string>
#include <vector>

#include "kestrune/app/dialogs/IDriveImage.h"

class QComboBox;
class QString;

namespace kestrune {

// "C:" to "Z:", each letter that is free or is the stored one (the first
// character of stored), in order.
std::vector<std::string> DriveLetterChoices(IDriveImage& image, const std::string& stored);

// Inserts text into a combo box at its sorted place, as a sorted Windows
// combo box does.
int InsertSorted(QComboBox& combo, const QString& text);

// Inserts the DriveLetterChoices into combo at their sorted places.
void AddDriveLetterChoices(QComboBox& combo, IDriveImage& image, const std::string& stored);

} // namespace kestrune
