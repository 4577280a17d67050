/*
 * Draws a widget into an image and saves it as a PNG, refusing pictures with a single colour.
 * DrawWindow polishes the widget, sizes it and flushes pending events before grabbing it.
 * SavePicture checks the content first, then writes the file.
 */
#include "platform/ui/WindowPicture.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace kestrune::ui {

namespace {

// Whether the picture shows anything: more than one colour.
bool HasContent(const QImage& image) {
    // Null or zero-sized images count as empty.
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return false;
    const QRgb first = image.pixel(0, 0);
    // Stops at the first pixel unlike the top-left one; a uniform 300 by 200 image reads all 60000
    // pixels before returning false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

QImage DrawWindow(QWidget& widget) {
    widget.ensurePolished();
    // WA_Resized is set once the widget was given a size, so an explicit size is kept.
    if (!widget.testAttribute(Qt::WA_Resized))
        widget.adjustSize();
    // Delivers pending layout and resize events, so the grab sees the final geometry.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return widget.grab().toImage();
}

bool SavePicture(const QImage& image, const std::string& path, const std::string& what,
                 std::string* error) {
    // error is written without a null check, so the caller must pass one.
    if (!HasContent(image)) {
        *error = "the window \"" + what + "\" could not be drawn";
        return false;
    }
    if (!image.save(QString::fromStdString(path), "PNG")) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool SaveWindowPicture(QWidget& widget, const std::string& path, std::string* error) {
    return SavePicture(DrawWindow(widget), path, widget.windowTitle().toStdString(), error);
}

} // namespace kestrune::ui
