/*
 * Runs the kestrunempipe program. It prints help when that is the only argument. It writes or
 * removes the bus-activation entry when it finds a registration word. With no arguments or with
 * exactly -Embedding, it serves the mail sync class on the session bus until the module's idle
 * rule quits the Qt loop; any other command line prints the usage and ends with 2. Each client
 * gets a service object built with its own feed environment, registry-backed accounts and a
 * factory for the Sync Monitor's configuration. That configuration can mirror every fill of the
 * monitor's list into a file named by an environment variable.
 */
#include "kestrunempipe/program/MailFeedProgram.h"

#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "common/busapi/MailSyncServiceAdaptor.h"
#include "kestrunempipe/accounts/MailFeedEnvironment.h"
#include "kestrunempipe/accounts/RegistryFeedAccounts.h"
#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/export/MapiExchangeSession.h"
#include "kestrunempipe/feed/FeedComponentLayer.h"
#include "kestrunempipe/program/MailSyncClassObject.h"
#include "platform/bus/ActivationFile.h"
#include "platform/bus/ExeModule.h"
#include "platform/paths/LocalPath.h"

#include <QApplication>
#include <QMetaObject>
#include <QTableWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace kestrune::mpipe {

namespace {

using namespace std::chrono_literals;

// Reports whether any of the three variables is set and not empty. Serve builds a QApplication,
// which the monitor window needs, only in that case.
bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

// Writes the monitor's list to path, whole (a new file renamed over it).
void WriteMonitorList(const std::string& path, const QTableWidget& list) {
    // Writes one line per row with four tab-separated fields: the full folder path from the folder
    // cell's Qt::UserRole value, then the kind, next time and state texts. The log column is left
    // out, and a cell without an item gives an empty field.
    std::string text;
    for (int row = 0; row < list.rowCount(); ++row) {
        for (int column = 0; column < 4; ++column) {
            const QTableWidgetItem* item = list.item(row, column);
            QString value;
            if (item)
                value = column == 0 ? item->data(Qt::UserRole).toString() : item->text();
            text += (column ? "\t" : "") + value.toStdString();
        }
        text += "\n";
    }
    const std::string tmp = path + ".tmp";
    // The list goes first to path plus ".tmp", with mode 0600. O_NOFOLLOW makes the open fail when
    // that name is a symbolic link, and O_TRUNC drops any leftover contents; if the open fails,
    // nothing is written.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // A short write or a failed rename removes the temporary file. Readers of path therefore see
    // either the old list or the whole new one.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        std::remove(tmp.c_str());
}

// Each call builds a fresh environment, with the phone query installed and MAPI Exchange sessions
// driven by that environment's clock.
std::unique_ptr<MailSyncService> MakeServiceObject(const std::string& programFolder) {
    auto env = MakeMailFeedEnvironment();
    InstallFeedCalls(*env, AskKestruneForPhone);
    env->exchangeSessions = MakeMapiExchangeSessionFactory(*env->clock);

    MailSyncServiceOptions options;
    options.manager.logPath = SyncLogPath(programFolder);
    options.manager.environment = env;
    options.manager.accounts = std::make_shared<RegistryFeedAccounts>();
    // A factory called each time a monitor opens, so the list-file variable is read at that time,
    // not at program start.
    options.monitorConfig = [programFolder] {
        SyncMonitorConfig config;
        config.programFolder = programFolder;
        config.syncDrive = SyncKestruneDrive;
        const char* listFile = std::getenv(kMonitorListFileVariable);
        if (listFile && *listFile)
            config.onFilled = [path = std::string(listFile)](const QTableWidget& list) {
                WriteMonitorList(path, list);
            };
        return config;
    };
    return std::make_unique<MailSyncService>(std::move(options));
}

// Returns the HRESULT as the exit code, so S_OK gives 0; a failure is also reported on stderr.
int Register(RegistrationWord word) {
    const HRESULT hr = word == RegistrationWord::RegServer
                           ? busapi::RegisterMailSyncServiceServer(bus::CurrentProgramPath())
                           : busapi::UnregisterMailSyncServiceServer();
    if (FAILED(hr))
        std::fprintf(stderr, "kestrunempipe: %s failed (0x%08X)\n",
                     word == RegistrationWord::RegServer ? "RegServer" : "UnregServer",
                     static_cast<unsigned>(hr));
    return static_cast<int>(hr);
}

// Serves the class until the idle rule ends the loop; the exit code.
int Serve(int argc, char** argv) {
    const std::string programFolder = ProgramFolder();
    paths::SetLocalPathView(paths::DriveView::User);

    std::unique_ptr<QCoreApplication> app;
    if (HasDisplay()) {
        app = std::make_unique<QApplication>(argc, argv);
        // Closing the Sync Monitor must not end the program; only the module's quit hook ends the
        // loop.
        QApplication::setQuitOnLastWindowClosed(false);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    bus::ExeModule module;
    MailSyncClassObject object([programFolder] { return MakeServiceObject(programFolder); });
    bus::ServerOptions options;
    options.module = &module;
    options.onReleased = [&object] { object.Released(); };
    auto server = busapi::MakeMailSyncServiceServer(object, options);
    // Registers with the server suspended and resumes it only after a successful registration. If
    // either step fails, the name is revoked and the HRESULT becomes the exit code.
    HRESULT hr = server->RegisterSuspended();
    if (SUCCEEDED(hr))
        hr = server->Resume();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kestrunempipe: cannot serve %s on the session bus (0x%08X)\n",
                     server->BusName().c_str(), static_cast<unsigned>(hr));
        server->Revoke();
        return static_cast<int>(hr);
    }

    bus::ExeModule::Hooks hooks;
    hooks.suspend = [&server] { server->Suspend(); };
    hooks.resume = [&server] { server->Resume(); };
    // Posts the quit to the application object's event loop, so it runs there whichever thread
    // calls the hook.
    hooks.quit = [] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
    module.StartMonitor(std::move(hooks));
    // The idle time starts now: a start that no client ever reaches ends too.
    module.Lock();
    module.Unlock();

    app->exec();

    // After the loop the order is: stop the idle monitor, give up the bus name, destroy the class
    // object, then wait the module's pause before returning.
    module.StopMonitor();
    server->Revoke();
    object.Destroy();
    std::this_thread::sleep_for(bus::ExeModule::kPause);
    return 0;
}

} // namespace

// Never starts the file system proxy service and allows each call 5 s. It returns the failure of
// creating the proxy, otherwise the proxy's IsPhoneConnected result.
HRESULT AskKestruneForPhone() {
    bus::ClientOptions options;
    options.activate = false;
    options.callTimeout = 5s;
    std::unique_ptr<IFileSystemPxyService> service;
    const HRESULT hr = busapi::CreateFileSystemPxyService(&service, options);
    return FAILED(hr) ? hr : service->IsPhoneConnected();
}

// May activate the proxy service, waiting up to 30 s for it; if the proxy cannot be created, the
// drive sync is skipped without any report.
void SyncKestruneDrive() {
    bus::ClientOptions options;
    options.activationTimeout = 30s;
    std::unique_ptr<IFileSystemPxyService> service;
    if (SUCCEEDED(busapi::CreateFileSystemPxyService(&service, options)))
        service->SyncDrive();
}

// Each '-' or '/' in any argument starts a word that runs to the next space, tab or end; the words
// are compared without regard to case, and the first match decides. Scanning resumes just after
// the sign, so "--RegServer" first gives "-RegServer", which matches nothing, then "RegServer",
// which matches.
RegistrationWord ScanRegistrationWord(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        std::size_t i = 0;
        while ((i = arg.find_first_of("-/", i)) != std::string::npos) {
            const std::size_t start = i + 1;
            std::size_t end = arg.find_first_of(" \t", start);
            if (end == std::string::npos)
                end = arg.size();
            const std::string word = arg.substr(start, end - start);
            if (strcasecmp(word.c_str(), "UnregServer") == 0)
                return RegistrationWord::UnregServer;
            if (strcasecmp(word.c_str(), "RegServer") == 0)
                return RegistrationWord::RegServer;
            i = start;
        }
    }
    return RegistrationWord::None;
}

const char* KestrunempipeUsage() {
    return "usage: kestrunempipe [-Embedding | /RegServer | /UnregServer]\n"
           "  (nothing), -Embedding  serve the mail feed on the session bus (the bus\n"
           "                         starts it so for kestrune); it ends 5 s after its\n"
           "                         last client has gone\n"
           "  /RegServer             write its bus-activation entry, then end\n"
           "  /UnregServer           remove that entry, then end\n"
           "  --help                 show this text\n";
}

int RunKestrunempipe(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Help is shown only when the help word is the only argument.
    if (args.size() == 1) {
        for (const char* help : {"--help", "-help", "-h", "-?", "/?"})
            if (args[0] == help) {
                std::fputs(KestrunempipeUsage(), stdout);
                return 0;
            }
    }
    const RegistrationWord word = ScanRegistrationWord(args);
    // A registration word anywhere on the line wins over everything else.
    if (word != RegistrationWord::None)
        return Register(word);
    // Anything else would serve the bus name without anybody asking for it.
    if (!args.empty() && !(args.size() == 1 && args[0] == "-Embedding")) {
        std::string line;
        for (const std::string& a : args)
            line += (line.empty() ? "" : " ") + a;
        std::fprintf(stderr, "kestrunempipe: unknown command line: %s\n%s", line.c_str(),
                     KestrunempipeUsage());
        return 2;
    }
    const int code = Serve(argc, argv);
    // Service threads of a stopped feed may still wait out their interval;
    // they end with the process, without running the static destructors
    // under their feet.
    std::fflush(nullptr);
    // _Exit skips the static destructors and the atexit handlers, so the fflush before it writes
    // out any buffered output first.
    std::_Exit(code);
}

} // namespace kestrune::mpipe
