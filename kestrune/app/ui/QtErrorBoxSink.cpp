/*
 * Shows the engine's error boxes as non-modal Qt message boxes built on the GUI thread, and
 * installs this as the process's error-box sink.
 */
#include "kestrune/app/ui/QtErrorBoxSink.h"

#include <QMessageBox>
#include <QString>

#include "platform/ui/GuiThread.h"
#include "platform/win/MessageBox.h"

namespace kestrune::ui {

void QtErrorBoxSink::ShowErrorBox(const std::string& caption, const std::string& text,
                                  DWORD style) {
    // The lambda copies caption and text because it runs later on the GUI thread, after the
    // caller's strings may be gone.
    PostToGuiThread([caption, text, style] {
        auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption),
                                    QString::fromStdString(text), QMessageBox::Ok);
        // The box deletes itself when closed, so nothing else has to own it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (style & MB_TOPMOST)
            box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box->setModal(false);
        box->show();
    });
}

void InstallQtErrorBoxSink() {
    SetErrorBoxSink(std::make_shared<QtErrorBoxSink>());
}

} // namespace kestrune::ui
