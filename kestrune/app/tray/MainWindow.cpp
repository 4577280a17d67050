/*
 * Installs the Qt progress windows, the Qt error-box sink and the image message boxes before the
 * main window is built, so its first dialogs already use them. The reference overload only packs
 * its three services into MainDlgServices and forwards to the first.
 */
#include "kestrune/app/tray/MainWindow.h"

#include "kestrune/app/dialogs/PlatformDriveImage.h"
#include "kestrune/app/ui/QtErrorBoxSink.h"
#include "kestrune/app/ui/QtProgressWindow.h"

namespace kestrune {

std::unique_ptr<CMainDlg> CreateMainDialog(MainDlgServices services) {
    ui::InstallQtProgressWindows();
    ui::InstallQtErrorBoxSink();
    InstallImageMessageBoxes();
    return std::make_unique<CMainDlg>(std::move(services));
}

std::unique_ptr<CMainDlg> CreateMainDialog(IFileSystemServiceControl& service, IDriveImage& image,
                                           IMailFeedControl* mailFeed) {
    MainDlgServices services;
    services.Service = &service;
    services.Image = &image;
    services.MailFeed = mailFeed;
    return CreateMainDialog(std::move(services));
}

} // namespace kestrune
