#include "kestrune/app/imagecreate/CreateImageCommand.h"

#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/ui/QtProgressWindow.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace kestrune {

namespace {

// A box on the GUI thread; the caller waits for the answer.
int ShowAndWait(const std::string& caption, const std::string& text, DWORD style) {
    if (ui::IsGuiThread())
        return ui::MessageBoxes()->Show(nullptr, caption, text, style);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return ui::IDCANCEL;
    int answer = ui::IDCANCEL;
    QMetaObject::invokeMethod(
        app, [&] { answer = ui::MessageBoxes()->Show(nullptr, caption, text, style); },
        Qt::BlockingQueuedConnection);
    return answer;
}

bool NobodySeesTheDisplay() {
    return QGuiApplication::platformName() == QStringLiteral("offscreen") ||
           QGuiApplication::platformName() == QStringLiteral("minimal");
}

} // namespace

DWORD RunCreateImageCommand() {
    ui::InstallQtProgressWindows();
    if (NobodySeesTheDisplay())
        SetImageMessageBoxHandler(nullptr);
    else
        SetImageMessageBoxHandler(ShowAndWait);
    DWORD result = kCreateDiskImageFailed;
    ui::RunWithLocalEventLoop([&result] { result = CreateDiskImage(HKEY_LOCAL_MACHINE); });
    SetImageMessageBoxHandler(nullptr);
    return result;
}

} // namespace kestrune
