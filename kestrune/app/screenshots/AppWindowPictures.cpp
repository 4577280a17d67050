/*
 * Draws the application's windows with sample content and saves each as a PNG in the given folder.
 * DrawAppWindows fills the settings and log singletons with fixed samples and builds the tray
 * window over a service that does nothing. It then opens each dialog in turn, lets Qt handle
 * pending events, saves the picture and closes the dialog. Pictures prints each saved path to
 * standard output and each failure to standard error, then keeps going. A single failed picture
 * makes the whole result false.
 */
#include "kestrune/app/screenshots/AppWindowPictures.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "kestrune/app/dialogs/CAboutDlg.h"
#include "kestrune/app/dialogs/CAddDriveDlg.h"
#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "kestrune/app/dialogs/CSystemPropertyDlg.h"
#include "kestrune/app/dialogs/PlatformDriveImage.h"
#include "kestrune/app/imagecreate/CCreateDiskImageDlg.h"
#include "kestrune/app/tray/CMainDlg.h"
#include "kestrune/app/tray/IFileSystemServiceControl.h"
#include "kestrune/app/ui/QtErrorBoxSink.h"
#include "kestrune/app/ui/QtProgressWindow.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/ui/WindowPicture.h"
#include "platform/win/MessageBox.h"
#include "resources/StringTable.h"

namespace kestrune::screenshots {

namespace {

// The tray window's service, stopped: the pictures need no drive.
class NoService : public IFileSystemServiceControl {
public:
    // Every control call does nothing, and GetDriver returns nullptr, so the tray window never
    // gets a driver.
    void StartFileSystemService(IConnectionDisplay*) override {}
    void StopFileSystemService() override {}
    void RestartFileSystemService() override {}
    std::shared_ptr<CFileDeviceDriver> GetDriver() override { return nullptr; }
};

// Three rounds handle events that were posted while earlier ones were being handled, so the
// windows are up to date before a picture is taken.
void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The first visible top-level window of type W for which match holds.
template <class W> W* Visible(const std::function<bool(W*)>& match) {
    // Returns nullptr when no window matches, and Save then reports that as "no window".
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* t = dynamic_cast<W*>(w);
        if (t != nullptr && t->isVisible() && match(t))
            return t;
    }
    return nullptr;
}

class Pictures {
public:
    explicit Pictures(std::string folder) : folder_(std::move(folder)) {}

    // On a null window or a failed save, the reason goes to standard error and the run is marked
    // failed, but later pictures are still taken.
    void Save(const char* name, QWidget* window) {
        const std::string path = folder_ + "/" + name + ".png";
        std::string error;
        if (window == nullptr) {
            error = "no window";
        } else if (ui::SaveWindowPicture(*window, path, &error)) {
            std::printf("%s\n", path.c_str());
            return;
        }
        std::fprintf(stderr, "kestrune-screenshots: %s: %s\n", name, error.c_str());
        ok_ = false;
    }
    // A window that only runs modal: drawn from inside its own loop, then
    // closed.
    void SaveModal(const char* name, const std::function<void()>& run) {
        // The timer is queued before run() starts the modal loop, so it fires inside that loop
        // while the dialog is the active modal widget. Closing the dialog ends that loop, which
        // lets run() return.
        QTimer::singleShot(0, [this, name] {
            QWidget* modal = QApplication::activeModalWidget();
            Save(name, modal);
            if (modal != nullptr)
                modal->close();
        });
        run();
    }
    bool Ok() const { return ok_; }

private:
    std::string folder_;
    bool ok_ = true;
};

// These values are set before any window is built.
void WriteSampleSettings() {
    CSystemProperties& props = CSystemProperties::Instance();
    props.SetDrive("K");
    props.SetImage("/home/user/.local/share/kestrune/drive.img");
    props.SetMountWhenStartup(1);
    props.SetSyncTime(2);
    props.SetSyncOnExit(1);
    props.SetProgressUsed(1);
    props.SetLogWhenStartup(0);
    props.SetEncoding("utf8");
}

// A fixed moment for the samples, so the pictures only change when the
// windows do.
constexpr std::time_t kSampleTime = 1700000000;

void WriteSampleLog() {
    CApplicationLog& log = CApplicationLog::Instance();
    log.Enable(TRUE);
    // A fixed clock keeps the log window's timestamps the same from run to run.
    log.SetClock([] { return kSampleTime; });
    for (const char* line :
         {"SYSTEM: Kestrune is starting...", "SYSTEM: Started kestrunefsd service successfully.",
          "SYSTEM: Started kestrunefd service successfully.", "STARTUP: DM API initialized",
          "STARTUP: FS API initialized", "STARTUP: CF API initialized",
          "CONNECT: Connected to Road Phone, exploring mobile memory...",
          "SYSTEM: Connected to Road Phone", "SYNC: Refreshed directory \\Phone memory (0 sec)",
          "SYNC: Copied file K:\\Road Phone\\Phone memory\\Notes\\list.txt from Road Phone",
          "SYSTEM: Log window launched."})
        log.Write("%s", line);
}

} // namespace

// Settings are written and the Qt progress and error-box sinks are installed before any dialog
// that might use them is created.
bool DrawAppWindows(const std::string& folder) {
    WriteSampleSettings();
    ui::InstallQtProgressWindows();
    ui::InstallQtErrorBoxSink();
    Pictures pictures(folder);

    NoService service;
    PlatformDriveImage image;
    MainDlgServices services;
    services.Service = &service;
    services.Image = &image;
    // No refresh thread, and a Quit that ignores its code, so the tray window neither starts work
    // nor ends the process.
    services.RunRefreshThread = false;
    services.Quit = [](int) {};
    CMainDlg main(std::move(services));
    // The menu is prepared after the window is set as mounted, so the picture shows the mounted
    // state.
    main.OnInitDialog();
    main.SetMounted(TRUE);
    main.PrepareMenu();
    pictures.Save("tray-menu", main.Menu());

    {
        CSystemPropertyDlg options(&main);
        options.OnInitDialog(nullptr);
        pictures.Save("options", options.Window());
    }
    {
        std::string drive = "K";
        CAddDriveDlg addDrive(&main, drive);
        addDrive.OnInitDialog(nullptr);
        pictures.Save("add-drive", addDrive.Window());
    }
    {
        // The log window is created before the sample lines are written, so it receives them. Its
        // receiver is cleared before the window goes out of scope at the closing brace.
        CConsoleLogDlg log(&main);
        log.Create();
        WriteSampleLog();
        Settle();
        pictures.Save("log", log.Window());
        CApplicationLog::Instance().SetReceiver(nullptr);
    }
    pictures.SaveModal("about", [] { CAboutDlg().DoModal(nullptr); });
    {
        // Position 6 in the range 1 to 10 shows the bar partly filled.
        auto shutdown = ShowServicesShutdownDialog();
        shutdown->SetRange(1, 10);
        shutdown->SetPos(6);
        Settle();
        pictures.Save("shutdown", shutdown->Window());
        shutdown->OnCloseCmd();
    }
    {
        auto creation = ShowCreateDiskImageDialog(LoadResString(ids::IDS_IMAGE_WILL_BE_GENERATED),
                                                  LoadResString(ids::IDS_IMAGE_FORMATTING));
        creation->SetRange(0, 100);
        creation->SetPos(42);
        Settle();
        // The image-creation window is found by its title among the visible top-level dialogs, not
        // through creation.
        pictures.Save("image-creation", Visible<QDialog>([](QDialog* d) {
                          return d->windowTitle() == "Setup - Kestrune Vardemi";
                      }));
        creation->End();
    }
    {
        ui::QtProgressWindow progress;
        progress.SetAnimation(ProgressAnimation::FolderSync);
        progress.Start(false);
        progress.SetTitle(LoadResString(ids::IDS_SYNCHRONIZING_DRIVE));
        progress.SetLine(1, "Synchronizing folders ... ", false);
        progress.SetLine(2, "K:\\Road Phone\\Memory card\\Images\\beach.jpg", true);
        progress.SetProgress(40, 100);
        Settle();
        // The progress window's title is compared with the same resource string that SetTitle was
        // given.
        pictures.Save("progress", Visible<QDialog>([](QDialog* d) {
                          return d->windowTitle() == QString::fromStdString(LoadResString(
                                                         ids::IDS_SYNCHRONIZING_DRIVE));
                      }));
    }
    {
        ui::QtErrorBoxSink().ShowErrorBox(LoadResString(ids::IDS_PRODUCT_NAME),
                                          LoadResString(ids::IDS_MOBILE_MEMORY_LOW),
                                          MB_TOPMOST | MB_ICONERROR);
        Settle();
        // The first visible message box is taken as the one the sink just showed.
        QMessageBox* box = Visible<QMessageBox>([](QMessageBox*) { return true; });
        pictures.Save("error-box", box);
        if (box != nullptr)
            box->close();
    }
    // One last round lets the closes take effect before the result is returned.
    Settle();
    return pictures.Ok();
}

} // namespace kestrune::screenshots
