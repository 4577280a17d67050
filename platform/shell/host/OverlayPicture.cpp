/*
 * Draws overlay rows into a PNG. Each row is a 56-pixel strip: a 48-pixel page or folder shape,
 * the overlay icon chosen from an icon file drawn over it, and the path as text beside it.
 * `DrawOverlayPicture` paints the rows top to bottom. The first icon file that cannot be read or
 * decoded stops the drawing, with its message in `error`.
 */
#include "platform/shell/host/OverlayPicture.h"

#include "platform/shell/IconFile.h"

#include <QFont>

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cstdlib>

namespace kestrune::shell {

namespace {

constexpr int kIcon = 48;
// The row is 8 pixels taller than the icon, so each icon sits (56 − 48) / 2 = 4 pixels below its
// row's top.
constexpr int kRow = 56;
constexpr int kWidth = 640;

// The page or folder an item shows without its overlay.
void DrawItem(QPainter& p, const QRect& r, bool folder) {
    p.setPen(QPen(QColor(90, 90, 90), 1));
    if (folder) {
        p.setBrush(QColor(232, 196, 90));
        // The folder's body starts 12 pixels down; the tab above it is 6 pixels high and a third
        // of the width.
        p.drawRect(r.adjusted(2, 12, -2, -4));
        p.drawRect(QRect(r.left() + 2, r.top() + 6, r.width() / 3, 6));
        return;
    }
    // For a 48-pixel icon the folded corner cuts 12 pixels off the top-right of the page.
    const int fold = r.width() / 4;
    const QPolygonF page(
        {QPointF(r.left() + 6, r.top() + 2), QPointF(r.right() - 6 - fold, r.top() + 2),
         QPointF(r.right() - 6, r.top() + 2 + fold), QPointF(r.right() - 6, r.bottom() - 2),
         QPointF(r.left() + 6, r.bottom() - 2)});
    p.setBrush(Qt::white);
    p.drawPolygon(page);
}

// The image of the icon file nearest the size asked for.
QImage LoadIcon(const std::string& file, int size, std::string* error) {
    const auto images = ReadIconFile(file);
    if (!images) {
        *error = "cannot read the icon file " + file;
        return QImage();
    }
    const IconImage* best = nullptr;
    for (const IconImage& image : *images) {
        // The strict comparison keeps the earlier image on a tie. Asked for 48 with widths 16, 32
        // and 64, both 32 and 64 are 16 away, so 32 is taken.
        if (best == nullptr || std::abs(image.width - size) < std::abs(best->width - size)) {
            best = &image;
        }
    }
    QImage image = QImage::fromData(best->png.data(), static_cast<int>(best->png.size()));
    if (image.isNull()) {
        *error = "cannot decode the icon file " + file;
    }
    return image;
}

} // namespace

bool DrawOverlayPicture(const std::vector<OverlayRow>& rows, const std::string& file,
                        std::string* error) {
    // With no rows the picture is still one row high and blank.
    QImage picture(kWidth, kRow * static_cast<int>(rows.size() > 0 ? rows.size() : 1),
                   QImage::Format_ARGB32);
    picture.fill(QColor(250, 250, 250));
    QPainter p(&picture);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OverlayRow& row = rows[i];
        const QRect icon(4, static_cast<int>(i) * kRow + (kRow - kIcon) / 2, kIcon, kIcon);
        DrawItem(p, icon, row.folder);
        if (!row.iconFile.empty()) {
            const QImage overlay = LoadIcon(row.iconFile, kIcon, error);
            if (overlay.isNull()) {
                // Stops at the first bad icon file; `LoadIcon` has already set `error`, and no
                // file is written.
                return false;
            }
            p.drawImage(icon, overlay);
        }
        p.setPen(Qt::black);
        // The text column starts 16 pixels right of the icon (x = 64) and is 572 pixels wide.
        p.drawText(QRect(kIcon + 16, static_cast<int>(i) * kRow, kWidth - kIcon - 20, kRow),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(row.path));
    }
    p.end();
    if (!picture.save(QString::fromStdString(file), "PNG")) {
        *error = "cannot write " + file;
        return false;
    }
    return true;
}

} // namespace kestrune::shell
