#include "kestrune/app/tray/MainWindow.h"

#include "kestrune/app/dialogs/PlatformDriveImage.h"
#include "kestrune/app/ui/QtErrorBoxSink.h"
#include "kestrune/app/ui/QtProgressWindow.h"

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
