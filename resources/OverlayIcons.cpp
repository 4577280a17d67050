/*
 * Draws the overlay icons and their emblems in code. DrawOverlayIcon paints a mark, either a cross
 * or triangles, inside the top-right quarter of a transparent ARGB image and then reduces it to an
 * 8-bit palette image. DrawOverlayEmblem calls DrawOverlayIcon at twice the size and keeps only
 * that quarter. Triangle is shared by the three arrow marks.
 */
#include "resources/OverlayIcons.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>

namespace kestrune {

namespace {

// Each mark is filled in the bright colour and outlined in the dark one.
const QColor kRed(210, 0, 0);
const QColor kDarkRed(110, 0, 0);
const QColor kGreen(0, 165, 0);
const QColor kDarkGreen(0, 80, 0);

// A triangle in box pointing right (or left), filled and outlined.
void Triangle(QPainter& p, const QRectF& box, bool right, const QColor& fill,
              const QColor& outline) {
    // The tip sits at the middle of one vertical side, and the base spans the whole opposite side.
    const qreal tip = right ? box.right() : box.left();
    const qreal base = right ? box.left() : box.right();
    const QPolygonF shape(
        {QPointF(base, box.top()), QPointF(tip, box.center().y()), QPointF(base, box.bottom())});
    p.setPen(QPen(outline, 1));
    p.setBrush(fill);
    p.drawPolygon(shape);
}

} // namespace

QImage DrawOverlayIcon(int iconId, int size) {
    // An id outside kOverlayIconIds, or a size below 8, gives a null image.
    if (std::find(std::begin(kOverlayIconIds), std::end(kOverlayIconIds), iconId) ==
            std::end(kOverlayIconIds) ||
        size < 8) {
        return QImage();
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // No smoothing: the edges stay in the few colours of a 256-colour
        // icon.
        QPainter p(&image);
        const qreal half = size / 2.0;
        // At size 16, half is 8 and margin is 0.5, so the box is (8.5, 0.5) with width and height
        // 6.
        const qreal margin = size / 32.0;
        // The mark's box: the top-right quarter, inside a small margin;
        // nothing is drawn outside that quarter.
        const QRectF box(half + margin, margin, half - 2 * margin - 1, half - 2 * margin - 1);
        // The clip rectangle uses integer halves, so at odd sizes the quarter is rounded the same
        // way the tests measure it.
        p.setClipRect(QRect(size / 2, 0, size - size / 2, size / 2));
        switch (iconId) {
        case icons::IDI_OVERLAY_EXCLUDED: {
            // The stroke is at least 2 pixels wide, so the cross stays visible at small sizes.
            const qreal width = std::max(2.0, size / 10.0);
            for (const auto& [colour, extra] :
                 {std::pair{QColor(Qt::white), 2.0}, std::pair{kRed, 0.0}}) {
                // Insetting the ends by 1.5 keeps the flat-capped strokes inside the box.
                const qreal in = 1.5;
                p.setPen(QPen(colour, width + extra, Qt::SolidLine, Qt::FlatCap));
                p.drawLine(box.topLeft() + QPointF(in, in), box.bottomRight() - QPointF(in, in));
                p.drawLine(box.topRight() + QPointF(-in, in), box.bottomLeft() + QPointF(in, -in));
            }
            break;
        }
        case icons::IDI_OVERLAY_TO_PHONE:
            Triangle(p, box, true, kGreen, kDarkGreen);
            break;
        case icons::IDI_OVERLAY_TO_PC:
            Triangle(p, box, false, kRed, kDarkRed);
            break;
        case icons::IDI_OVERLAY_BOTH: {
            // The gap is at least 1 pixel; each half is the remaining width split in two.
            const qreal gap = std::max(1.0, box.width() / 10.0);
            const qreal w = (box.width() - gap) / 2;
            // The left triangle points right and the right one points left, so their tips face
            // each other across the gap.
            Triangle(p, QRectF(box.left(), box.top(), w, box.height()), true, kRed, kDarkRed);
            Triangle(p, QRectF(box.right() - w, box.top(), w, box.height()), false, kRed, kDarkRed);
            break;
        }
        }
    }
    // Threshold dithering without dither patterns leaves every pixel's alpha either 0 or full and
    // keeps the colours few enough for the palette.
    return image.convertToFormat(QImage::Format_Indexed8,
                                 Qt::ThresholdDither | Qt::ThresholdAlphaDither | Qt::AvoidDither);
}

QImage DrawOverlayEmblem(int iconId, int size) {
    // For size 16 it draws at 32 and copies the rectangle (16, 0, 16, 16); a null icon is passed
    // back unchanged.
    const QImage icon = DrawOverlayIcon(iconId, 2 * size);
    return icon.isNull() ? icon : icon.copy(size, 0, size, size);
}

} // namespace kestrune
