#include "tray/MainWindow.h"

#include "dialogs/PlatformDriveImage.h"
#include "ui/QtErrorBoxSink.h"
#include "ui/QtProgressWindow.h"

namespace kestrune {

std::unique_ptr<CMainDlg> CreateMainDialog(IFileSystemServiceControl& service, IDriveImage& image,
                                           IMailFeedControl* mailFeed) {
    ui::InstallQtProgressWindows();
    ui::InstallQtErrorBoxSink();
    InstallImageMessageBoxes();
    MainDlgServices services;
    services.Service = &service;
    services.Image = &image;
    services.MailFeed = mailFeed;
    return std::make_unique<CMainDlg>(std::move(services));
}

} // namespace kestrune
