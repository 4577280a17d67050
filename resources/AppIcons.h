#pragma once
// kestrune's icons, drawn in code at any size: the application icon and the
// tray's state icons, named by their resource numbers.
#include <QIcon>
#include <QImage>

namespace kestrune {

namespace icons {
constexpr int IDI_APPLICATION_ICON = 128; // the dialogs' icon
constexpr int IDI_CONNECTED = 272;        // a phone is connected; first busy frame
constexpr int IDI_OFFLINE = 274;          // the drive was taken offline
constexpr int IDI_NO_PHONE = 284;         // no phone connected
constexpr int IDI_BUSY = 285;             // second busy frame
} // namespace icons

// The icon of a resource number (16, 32 and 48 pixels); a null icon for a
// number that names none. Needs a QGuiApplication.
QIcon LoadAppIcon(int iconId);

// The icon of a resource number drawn at size x size pixels; a null image
// for a number that names none.
QImage DrawAppIcon(int iconId, int size);

} // namespace kestrune
