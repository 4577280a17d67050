/*
 * Draws kestrune's application and tray icons with QPainter at any pixel size. Each one is a phone
 * body whose screen colour shows the state, with an optional mark drawn on top. DrawAppIcon paints
 * one size, and LoadAppIcon gathers the 16, 32 and 48 pixel images into a QIcon.
 */
#include "resources/AppIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrune {

namespace {

// A phone body with a screen; the screen's colour tells the state.
void DrawPhone(QPainter& p, int s, QColor body, QColor screen) {
    // The shapes are laid out on a 16 by 16 grid and scaled by u, so at s = 32 each grid unit is 2
    // pixels.
    const qreal u = s / 16.0;
    p.setPen(QPen(QColor(30, 30, 30), u * 0.8));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4 * u, 1 * u, 8 * u, 14 * u), 1.5 * u, 1.5 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(5.2 * u, 2.8 * u, 5.6 * u, 6 * u));
    p.setBrush(QColor(220, 220, 220));
    // Six keypad keys in two rows of three, sitting below the screen.
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF((5.3 + col * 2) * u, (10.3 + row * 2) * u, 1.4 * u, 1.2 * u));
}

// Two white arrows on the screen, one pointing right and one pointing left; flipped swaps their
// rows so the busy frames alternate.
void DrawArrows(QPainter& p, int s, bool flipped) {
    const qreal u = s / 16.0;
    p.setPen(QPen(QColor(255, 255, 255), u * 1.1));
    const qreal y1 = flipped ? 7.6 : 4.2;
    const qreal y2 = flipped ? 4.2 : 7.6;
    p.drawLine(QPointF(6 * u, y1 * u), QPointF(10 * u, y1 * u));
    // The arrowhead stroke rises one unit back from the right tip; the one below drops one unit
    // from the left tip.
    p.drawLine(QPointF(10 * u, y1 * u), QPointF(8.8 * u, (y1 - 1) * u));
    p.drawLine(QPointF(10 * u, y2 * u), QPointF(6 * u, y2 * u));
    p.drawLine(QPointF(6 * u, y2 * u), QPointF(7.2 * u, (y2 + 1) * u));
}

} // namespace

QImage DrawAppIcon(int iconId, int s) {
    QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
    // Everything outside the drawn shapes stays fully transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = s / 16.0;
    switch (iconId) {
    case icons::IDI_APPLICATION_ICON:
        DrawPhone(p, s, QColor(40, 70, 120), QColor(250, 190, 60));
        p.setPen(QPen(QColor(40, 70, 120), u * 1.2));
        p.drawLine(QPointF(6.5 * u, 3.5 * u), QPointF(6.5 * u, 8 * u));
        p.drawLine(QPointF(6.5 * u, 5.8 * u), QPointF(9.5 * u, 3.5 * u));
        p.drawLine(QPointF(7.2 * u, 5.3 * u), QPointF(9.5 * u, 8 * u));
        break;
    case icons::IDI_CONNECTED:
        DrawPhone(p, s, QColor(40, 70, 120), QColor(60, 170, 80));
        DrawArrows(p, s, false);
        break;
    case icons::IDI_BUSY:
        DrawPhone(p, s, QColor(40, 70, 120), QColor(60, 140, 220));
        DrawArrows(p, s, true);
        break;
    case icons::IDI_NO_PHONE:
        DrawPhone(p, s, QColor(150, 150, 150), QColor(200, 200, 200));
        break;
    case icons::IDI_OFFLINE:
        DrawPhone(p, s, QColor(150, 150, 150), QColor(200, 200, 200));
        p.setPen(QPen(QColor(200, 30, 30), u * 2));
        p.drawLine(QPointF(2 * u, 2 * u), QPointF(14 * u, 14 * u));
        p.drawLine(QPointF(14 * u, 2 * u), QPointF(2 * u, 14 * u));
        break;
    // An unknown id gets a null image, and the painter is closed when it goes out of scope.
    default:
        return QImage();
    }
    // The painter has to finish before the image is returned.
    p.end();
    return image;
}

QIcon LoadAppIcon(int iconId) {
    QIcon icon;
    // An unknown id already fails at 16 pixels, so no partial icon is ever returned.
    for (int size : {16, 32, 48}) {
        const QImage image = DrawAppIcon(iconId, size);
        if (image.isNull())
            return QIcon();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace kestrune
