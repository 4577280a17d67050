#include "kestrune/app/program/ProgramProcess.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kestrune/app/busserver/FileSystemClassObjects.h"
#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "kestrune/app/imagecreate/CreateImageCommand.h"
#include "kestrune/app/program/ConsoleTrayIcon.h"
#include "kestrune/app/program/QuitSignals.h"
#include "kestrune/app/startup/DriverServices.h"
#include "kestrune/app/tray/MainWindow.h"
#include "kestrune/app/ui/QtErrorBoxSink.h"
#include "kestrune/core/driver/DriverSemaphore.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/settings/UnreadableSettings.h"
#include "platform/paths/ProgramPath.h"
#include "platform/services/ServiceManager.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/QtTrayIcon.h"
#include "resources/AppIcons.h"

namespace kestrune::program {

namespace {

CMainDlg* g_mainDialog = nullptr;

// The services-shutdown dialog as the module drives it.
class ShutdownDialog : public startup::IServicesShutdownDialog {
public:
    explicit ShutdownDialog(std::shared_ptr<CServicesShutdownDlg> dialog)
        : dialog_(std::move(dialog)) {}
    IShutdownCounter* Counter() override { return dialog_.get(); }
    void End(int code) override { dialog_->EndDialog(code); }

private:
    std::shared_ptr<CServicesShutdownDlg> dialog_;
};

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0')
            return true;
    }
    return false;
}

// A Wayland desktop session: its own display first, as Qt would choose it.
bool WaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return type != nullptr && std::string(type) == "wayland" && wayland != nullptr &&
           *wayland != '\0';
}

} // namespace

CMainDlg* MainDialog() {
    return g_mainDialog;
}

ProgramProcess::ProgramProcess(int& argc, char** argv) : argc_(argc), argv_(argv) {
    if (StartedForTheBus())
        idle_ = std::make_unique<bus::ExeModule>();
}

bool ProgramProcess::StartedForTheBus() const {
    return argc_ > 1 && argv_[1] != nullptr && std::string(argv_[1]).rfind("-Embedding", 0) == 0;
}

void ProgramProcess::StartIdleMonitor() {
    if (!idle_ || !classes_)
        return;
    busserver::FileSystemClassObjects* classes = classes_.get();
    bus::ExeModule::Hooks hooks;
    hooks.suspend = [classes] { classes->SuspendClassObjects(); };
    hooks.resume = [classes] { classes->ResumeClassObjects(); };
    hooks.quit = [] {
        CApplicationLog::Instance().Write(
            "SYSTEM: No drive served and no client left: Kestrune ends.");
        ui::PostToGuiThread([] { QCoreApplication::exit(0); });
    };
    idle_->StartMonitor(std::move(hooks));
    // The idle time starts now: a start no client ever reaches ends too.
    idle_->Lock();
    idle_->Unlock();
}

ProgramProcess::~ProgramProcess() {
    if (controller_) {
        controller_->Stop();
        startup::SetProcessServiceController(nullptr);
    }
    g_mainDialog = nullptr;
    if (window_)
        window_->Release();
    if (app_) {
        // GUI work posted after the loop ended (the shutdown dialog's end,
        // windows let go by their owners) runs while the windows and the
        // application still exist.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

int ProgramProcess::CreateImage() {
    CSystemProperties::ResetUserSettings();
    MakeApplication();
    return static_cast<int>(RunCreateImageCommand());
}

void ProgramProcess::EnableLogWhenStartup() {
    DWORD on = 0;
    if (SUCCEEDED(CSystemProperties::Instance().GetLogWhenStartup(on, HKEY_CURRENT_USER)) &&
        on != 0)
        CApplicationLog::Instance().Enable(TRUE);
    // Settings that cannot be read are said, not silently replaced: in a
    // Qt error box too, shown once the loop runs.
    MakeApplication();
    ui::InstallQtErrorBoxSink();
    ReportUnreadableSettings("kestrune");
}

void ProgramProcess::Log(const char* line) {
    CApplicationLog::Instance().Write("%s", line);
}

BOOL ProgramProcess::StartDriverServices() {
    services::ServiceManager manager;
    startup::DriverServiceContext context{manager, startup::SystemStartupClock(),
                                          CApplicationLog::Instance(), paths::ProgramDir()};
    return startup::StartDriverServices(context);
}

startup::IMainWindow* ProgramProcess::MakeMainDialog() {
    MakeApplication();
    const bool trayAvailable = ui::QtTrayIcon::IsTrayAvailable();
    window_ = std::make_unique<TrayMainWindow>(trayAvailable);
    host_ = std::make_unique<ProgramServiceHost>(*window_, timers_);
    controller_ = std::make_unique<startup::ServiceController>(*host_);
    if (idle_)
        // A drive being served keeps the program, as a client does.
        controller_->SetServingHook([this](bool serving) {
            if (serving)
                idle_->Lock();
            else
                idle_->Unlock();
        });
    startup::SetProcessServiceController(controller_.get());
    control_ = std::make_unique<ProgramServiceControl>(
        *controller_, [this] { return window_->GetConnectionDisplay(); });

    MainDlgServices services;
    services.Service = control_.get();
    services.Image = &driveImage_;
    services.MailFeed = &mailFeed_;
    std::shared_ptr<ui::ITrayIcon> tray = std::make_shared<ui::QtTrayIcon>(&LoadAppIcon);
    if (!trayAvailable)
        tray = std::make_shared<ConsoleTrayIcon>(tray, "kestrune");
    services.Tray = tray;
    // Run from a terminal, the program repeats its log window there.
    services.LogEcho = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    window_->Attach(CreateMainDialog(std::move(services)));
    g_mainDialog = window_->Dialog();
    QuitOnSignals([this] { OnQuitSignal(); });
    return window_.get();
}

BOOL ProgramProcess::AcquireSemaphore() {
    return AcquireDriverSemaphore();
}

void ProgramProcess::OnQuitSignal() {
    if (loopEnded_)
        return; // the module's wait after the loop heeds the signal's bound
    CApplicationLog::Instance().Write("SYSTEM: Quit signal received.");
    if (CMainDlg* dialog = window_ ? window_->Dialog() : nullptr)
        dialog->ExitNow();
    else
        QCoreApplication::exit(0);
}

startup::CRozazurAzuvAvaModule& ProgramProcess::Module() {
    if (module_)
        return *module_;
    startup::ModuleParts parts;
    if (window_) {
        parts.MainDialog = window_.get();
        parts.Controller = controller_.get();
    }
    // The drive service on the session bus, reaching the running driver link.
    classes_ = std::make_unique<busserver::FileSystemClassObjects>(
        [] { return startup::FileDeviceDriverInstance(); }, std::string(), idle_.get());
    parts.Classes = classes_.get();
    parts.MessageLoop = [this] {
        CMainDlg* dialog = window_ ? window_->Dialog() : nullptr;
        // A quit asked for while the start-up still ran (in a dialog, or
        // before any event was served) ends the loop before it starts; a
        // signal's quit takes the exit steps all the same.
        if (QuitSignalled() && dialog != nullptr && !dialog->ExitRequested())
            dialog->ExitNow();
        int code = 0;
        if (!QuitSignalled() && !(dialog && dialog->ExitRequested())) {
            StartIdleMonitor();
            code = QApplication::exec();
        }
        if (idle_)
            idle_->StopMonitor();
        loopEnded_ = true;
        return code;
    };
    parts.QuitRequested = [this] {
        CMainDlg* dialog = window_ ? window_->Dialog() : nullptr;
        return QuitSignalled() || (dialog != nullptr && dialog->ExitRequested());
    };
    parts.ShowServicesShutdownDialog = []() -> std::unique_ptr<startup::IServicesShutdownDialog> {
        auto dialog = ShowServicesShutdownDialog();
        if (!dialog)
            return nullptr;
        return std::make_unique<ShutdownDialog>(std::move(dialog));
    };
    parts.RunIdleWait = [](const std::function<void()>& wait) { ui::RunWithLocalEventLoop(wait); };
    parts.IdleWaitMustEnd = [this] {
        if (!SignalIdleWaitOver())
            return false;
        if (!waitCutLogged_) {
            waitCutLogged_ = true;
            CApplicationLog::Instance().Write(
                "SYSTEM: The drive is still busy; the services stop without waiting longer.");
        }
        return true;
    };
    parts.Sleep = [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    parts.ReleaseSemaphore = [] { ReleaseDriverSemaphore(); };
    module_ = std::make_unique<startup::CRozazurAzuvAvaModule>(std::move(parts));
    return *module_;
}

void ProgramProcess::MakeApplication() {
    if (app_)
        return;
    // Without any desktop the windows are made off screen, so the drive
    // service still runs.
    const bool display = HasDisplay();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool chosen = platform != nullptr && *platform != '\0';
    if (!display)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else if (!chosen)
        // A display that cannot be reached (a stale DISPLAY) leaves the
        // windows off screen too, instead of ending the program.
        setenv("QT_QPA_PLATFORM", WaylandSession() ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!display || (!chosen && QGuiApplication::platformName() == QStringLiteral("offscreen")))
        CApplicationLog::Instance().Write(
            "SYSTEM: No desktop display was found; Kestrune runs without windows.");
}

} // namespace kestrune::program
