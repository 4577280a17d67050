/*
 * Lists the drive letters a user may pick and inserts them into a combo box in case-insensitive
 * sorted order.
 */
#include "kestrune/app/dialogs/DriveLetterChoices.h"

#include <QComboBox>
#include <QString>

#include "kestrune/app/mount/DriveLetters.h"

namespace kestrune {

// The stored letter is kept even while in use, since the drive itself may hold it; A and B are
// never offered.
std::vector<std::string> DriveLetterChoices(IDriveImage& image, const std::string& stored) {
    const char storedLetter = stored.empty() ? '\0' : UpperDriveLetter(stored[0]);
    std::vector<std::string> choices;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (letter == storedLetter || !image.IsDriveLetterInUse(letter))
            choices.push_back(std::string(1, letter) + ":");
    }
    return choices;
}

// The scan steps past equal items, so a duplicate lands after its twin; inserting "D:" into "",
// "C:", "E:" gives index 2.
int InsertSorted(QComboBox& combo, const QString& text) {
    int index = 0;
    while (index < combo.count() &&
           QString::compare(combo.itemText(index), text, Qt::CaseInsensitive) <= 0)
        ++index;
    combo.insertItem(index, text);
    return index;
}

void AddDriveLetterChoices(QComboBox& combo, IDriveImage& image, const std::string& stored) {
    for (const std::string& choice : DriveLetterChoices(image, stored))
        InsertSorted(combo, QString::fromStdString(choice));
}

} // namespace kestrune
