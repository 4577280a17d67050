/*
 * Builds an about box on the stack over parent: a framed row with the 32x32 application icon and
 * the product name, a rule, and a right-aligned default OK that accepts. DoModal returns the
 * dialog's exec result.
 */
#include "kestrune/app/dialogs/CAboutDlg.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/AppIcons.h"

namespace kestrune {

int CAboutDlg::DoModal(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("About Kestrune Vardemi"));
    // Widgets made with new are handed to the dialog through its layouts, so they go when the
    // dialog leaves scope.
    auto* layout = new QVBoxLayout(&dialog);
    auto* frame = new QFrame();
    frame->setFrameShape(QFrame::Box);
    auto* inner = new QHBoxLayout(frame);
    auto* icon = new QLabel();
    icon->setPixmap(LoadAppIcon(icons::IDI_APPLICATION_ICON).pixmap(32, 32));
    inner->addWidget(icon);
    inner->addWidget(new QLabel(QStringLiteral("Kestrune Vardemi 1.0")));
    inner->addStretch();
    layout->addWidget(frame);
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    return dialog.exec();
}

} // namespace kestrune
