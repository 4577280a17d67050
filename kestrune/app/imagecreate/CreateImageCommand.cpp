#include "kestrune/app/imagecreate/CreateImageCommand.h"

#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/ui/QtProgressWindow.h"
#include "kestrune/core/settings/ImageLocation.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <cstdio>

namespace kestrune {

namespace {

// A box on the GUI thread; the caller waits for the answer. The terminal the
// command runs from, if any, is told the text too.
int ShowAndWait(const std::string& caption, const std::string& text, DWORD style) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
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
    // What came of it, for the terminal (a box said why it failed).
    const std::string image = ImageLocation();
    if (result == kCreateDiskImageDone)
        std::printf("kestrune: the drive image is %s\n", image.c_str());
    else if (result == kCreateDiskImageCancelled)
        std::fprintf(stderr, "kestrune: cancelled: no new drive image was made at %s\n",
                     image.c_str());
    else
        std::fprintf(stderr, "kestrune: no drive image was made at %s\n", image.c_str());
    std::fflush(stdout);
    return result;
}

} // namespace kestrune
