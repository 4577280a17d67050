#pragma once
// The program's way to its main window. Call on the GUI thread once the
// QApplication exists (with setQuitOnLastWindowClosed(false)):
//
//   PlatformDriveImage driveImage;           // dialogs/PlatformDriveImage.h
//   auto main = CreateMainDialog(serviceControl, driveImage, mailFeed);
//   main->OnInitDialog();                    // icon, menu, refresh thread
//   serviceControl.StartFileSystemService(main.get());
//   app.exec();
//   main->StopRefreshThread();               // also after an idle quit
#include <memory>

#include "kestrune/app/tray/CMainDlg.h"

namespace kestrune {

// Makes the engine's progress dialogs, error boxes and the image creation's
// boxes Qt windows, then builds the main window with services (the
// desktop's tray, browser, file manager and connection manager where they
// are left empty).
std::unique_ptr<CMainDlg> CreateMainDialog(MainDlgServices services);

// The same with every service but these the desktop's. mailFeed may be
// null (no mail-feed commands).
std::unique_ptr<CMainDlg> CreateMainDialog(IFileSystemServiceControl& service, IDriveImage& image,
                                           IMailFeedControl* mailFeed);

} // namespace kestrune
