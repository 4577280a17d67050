/*
 * Draws a menu model as Qt would pop it up and saves the result as a PNG. `Fill` copies the
 * model's entries, popups and enabled states into a `QMenu`, recursing into submenus.
 * `DrawMenuPicture` renders that menu and lays the first popup that has entries beside it before
 * the picture is saved.
 */
#include "platform/shell/host/MenuPicture.h"

#include <QImage>
#include <QMenu>
#include <QPainter>

#include <QString>
#include <algorithm>

#include "platform/shell/Menu.h"
#include "platform/ui/WindowPicture.h"

namespace kestrune::shell {

namespace {

// The file manager shows "&" as the mnemonic mark; "&&" is a plain "&".
void Fill(QMenu& target, const Menu& menu) {
    for (std::size_t i = 0; i < menu.Count(); ++i) {
        const MenuEntry& e = menu.At(i);
        const QString text = QString::fromStdString(e.text);
        if (e.type == MenuEntry::Type::Separator) {
            target.addSeparator();
        } else if (e.type == MenuEntry::Type::Popup) {
            QMenu* sub = target.addMenu(text);
            sub->setEnabled(e.Enabled());
            // A popup without a submenu stays in the menu as an empty entry.
            if (e.submenu)
                Fill(*sub, *e.submenu);
        } else {
            target.addAction(text)->setEnabled(e.Enabled());
        }
    }
}

} // namespace

bool DrawMenuPicture(const Menu& menu, const std::string& file, std::string* error) {
    QMenu top;
    Fill(top, menu);
    // Checked on the Qt menu, so a model holding only a popup still counts as having entries.
    if (top.actions().isEmpty()) {
        *error = "the menu has no entries";
        return false;
    }
    QImage picture = ui::DrawWindow(top);
    for (QAction* action : top.actions()) {
        QMenu* popup = action->menu();
        if (popup == nullptr || popup->actions().isEmpty())
            continue;
        // The popup opens at its entry, overlapping the menu's edge a little.
        const QImage opened = ui::DrawWindow(*popup);
        // The popup starts 4 pixels inside the menu's right edge, level with its own entry.
        const QPoint at(picture.width() - 4, top.actionGeometry(action).top());
        // The canvas covers both images. For example, a 200×300 menu and a 150×120 popup placed at
        // (196, 250) give a canvas of max(200, 346) × max(300, 370) = 346×370. It is filled
        // transparent first, so the area outside the two images stays clear.
        QImage both(std::max(picture.width(), at.x() + opened.width()),
                    std::max(picture.height(), at.y() + opened.height()), QImage::Format_ARGB32);
        both.fill(Qt::transparent);
        QPainter painter(&both);
        painter.drawImage(0, 0, picture);
        painter.drawImage(at, opened);
        painter.end();
        picture = both;
        // Only the first popup with entries is opened.
        break;
    }
    return ui::SavePicture(picture, file, "context menu", error);
}

} // namespace kestrune::shell
