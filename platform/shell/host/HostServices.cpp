/*
 * Implements the host's services by writing every call as a line of text, with Qt dialogs added
 * only when `SetGui` turned them on.
 */
#include "platform/shell/host/HostServices.h"

#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

namespace kestrune::shell {

int HostServices::MessageBox(HWND, const std::string& text, const std::string& caption,
                             UINT style) {
    // The line goes to the error stream even when a real box follows, and an empty caption becomes
    // "Error" in both places.
    err_ << (caption.empty() ? "Error" : caption) << ": " << text << std::endl;
    if (gui_) {
        const auto icon = (style & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::Information;
        QMessageBox box(icon, QString::fromStdString(caption.empty() ? "Error" : caption),
                        QString::fromStdString(text));
        if (style & MB_TOPMOST)
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.exec();
    }
    // The answer is OK whichever way the box was closed.
    return IDOK;
}

void HostServices::ChangeNotify(LONG event, UINT, const std::string& path) {
    char code[16];
    // Only the event is reported, in hex without padding: `SHCNE_UPDATEDIR` prints as "0x1000".
    // The flags are ignored.
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(event));
    out_ << "notify " << code << ' ' << path << std::endl;
}

bool HostServices::Execute(const std::string& verb, const std::string& file) {
    out_ << "execute " << verb << ' ' << file << std::endl;
    // With launching off, the file is only reported and the call counts as a success.
    return launch_ ? SpawnDetached("xdg-open", file) : true;
}

std::optional<std::string> HostServices::BrowseForFolder(const std::string& start) {
    if (!gui_)
        return std::nullopt;
    const QString dir =
        QFileDialog::getExistingDirectory(nullptr, QString(), QString::fromStdString(start));
    // A cancelled picker returns an empty string, which becomes "nothing chosen".
    if (dir.isEmpty())
        return std::nullopt;
    return dir.toStdString();
}

} // namespace kestrune::shell
