#include "kestrune/app/program/KestruneProgram.h"

#include "kestrune/app/busserver/FileSystemClassObjects.h"
#include "kestrune/app/busserver/MailFeedAutoStart.h"
#include "kestrune/app/engine/FilterDaemon.h"
#include "kestrune/app/imagecreate/CreateImageCommand.h"
#include "kestrune/app/mount/DriveNotices.h"
#include "kestrune/app/program/HeadlessMainWindow.h"
#include "kestrune/app/program/ProgramServiceHost.h"
#include "kestrune/app/program/QuitSignals.h"
#include "kestrune/app/startup/CommandLine.h"
#include "kestrune/app/startup/DriverServices.h"
#include "kestrune/app/startup/KestruneWinMain.h"
#include "kestrune/core/driver/DriverSemaphore.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/settings/UnreadableSettings.h"
#include "platform/paths/ProgramPath.h"
#include "platform/services/ServiceManager.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace kestrune::program {

namespace {

class ProcessSteps : public startup::IProcessSteps {
public:
    ProcessSteps(int& argc, char** argv) : argc_(argc), argv_(argv) {}

    int CreateImage() override {
        CSystemProperties::ResetUserSettings();
        MakeApplication();
        return static_cast<int>(RunCreateImageCommand());
    }
    void EnableLogWhenStartup() override {
        DWORD on = 0;
        if (SUCCEEDED(CSystemProperties::Instance().GetLogWhenStartup(on, HKEY_CURRENT_USER)) &&
            on != 0)
            CApplicationLog::Instance().Enable(TRUE);
        // Settings that cannot be read are said, not silently replaced.
        ReportUnreadableSettings("kestrune");
    }
    void Log(const char* line) override { CApplicationLog::Instance().Write("%s", line); }
    BOOL StartDriverServices() override {
        services::ServiceManager manager;
        startup::DriverServiceContext context{manager, startup::SystemStartupClock(),
                                              CApplicationLog::Instance(), paths::ProgramDir()};
        return startup::StartDriverServices(context);
    }
    startup::IMainWindow* MakeMainDialog() override {
        MakeApplication();
        window_ = std::make_unique<HeadlessMainWindow>();
        return window_.get();
    }
    BOOL AcquireSemaphore() override { return AcquireDriverSemaphore(); }
    startup::CRozazurAzuvAvaModule& Module() override {
        if (!module_) {
            startup::ModuleParts parts;
            if (window_) {
                host_ = std::make_unique<ProgramServiceHost>(*window_);
                controller_ = std::make_unique<startup::ServiceController>(*host_);
                startup::SetProcessServiceController(controller_.get());
                parts.MainDialog = window_.get();
                parts.Controller = controller_.get();
            }
            parts.Classes = &classes_;
            parts.MessageLoop = [this] {
                QuitLoopOnSignals();
                // The mail feed's start rule runs while the loop does; it
                // ends before the feed is stopped at quit.
                mailFeedStart_.Start();
                const int code = QApplication::exec();
                mailFeedStart_.Stop();
                return code;
            };
            parts.Sleep = [](DWORD ms) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            };
            parts.ReleaseSemaphore = [] { ReleaseDriverSemaphore(); };
            module_ = std::make_unique<startup::CRozazurAzuvAvaModule>(std::move(parts));
        }
        return *module_;
    }

    ~ProcessSteps() override {
        if (controller_) {
            controller_->Stop();
            startup::SetProcessServiceController(nullptr);
        }
    }

private:
    // Only a full start and an image creation show windows; the
    // registration words run without a display.
    void MakeApplication() {
        if (app_)
            return;
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<HeadlessMainWindow> window_;
    std::unique_ptr<ProgramServiceHost> host_;
    std::unique_ptr<startup::ServiceController> controller_;
    // The drive service on the session bus, reaching the running driver link.
    busserver::FileSystemClassObjects classes_{[] { return startup::FileDeviceDriverInstance(); }};
    std::unique_ptr<startup::CRozazurAzuvAvaModule> module_;
    busserver::MailFeedAutoStart mailFeedStart_{[] { return startup::FileDeviceDriverInstance(); }};
};

} // namespace

int RunKestrune(int argc, char** argv) {
    const std::string line =
        startup::JoinCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // A full start takes the quit signals from its first step on.
    const startup::StartKind kind = startup::ClassifyCommandLine(line);
    if (kind == startup::StartKind::FullStart)
        CatchQuitSignals();
    // Drives this process makes or removes are announced on the session bus.
    std::optional<DriveNotices> notices;
    if (kind != startup::StartKind::ModuleOnly)
        notices.emplace();
    ProcessSteps steps(argc, argv);
    return startup::KestruneWinMain(line, steps);
}

} // namespace kestrune::program
