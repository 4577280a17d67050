#pragma once
// Pictures of windows for the documentation: a widget drawn off screen into
// a PNG file. A picture that comes out empty or of one colour only means the
// window could not be drawn, and counts as a failure.
#include <string>

class QImage;
class QWidget;

namespace kestrune::ui {

// Lays the widget out at its preferred size (unless it was given one) and
// draws it.
QImage DrawWindow(QWidget& widget);

// Saves a picture as a PNG at path. False with *error set when the picture
// shows nothing (what names it in the message) or cannot be written.
bool SavePicture(const QImage& image, const std::string& path, const std::string& what,
                 std::string* error);

// DrawWindow, then SavePicture.
bool SaveWindowPicture(QWidget& widget, const std::string& path, std::string* error);

} // namespace kestrune::ui
