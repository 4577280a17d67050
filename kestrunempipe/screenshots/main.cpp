// kestrunempipe-screenshots: a picture of the mail feed's Sync Monitor for
// the documentation, drawn off screen with sample services.
//
//   kestrunempipe-screenshots FOLDER
//
// Writes sync-monitor.png into FOLDER; exit code 1 when the window cannot
// be drawn.
#include "kestrunempipe/monitor/CSyncListDlg.h"
#include "platform/ui/WindowPicture.h"
#include "platform/win/HResult.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kestrune;
using namespace kestrune::mpipe;

namespace {

// A service as the monitor lists it.
class SampleService : public ISyncService {
public:
    // Reports only the fixed values it was given, so the monitor can list it; Run, Stop and Init
    // do no work.
    SampleService(std::string folder, SyncServiceType type, SyncState state, std::int64_t next)
        : folder_(std::move(folder)), type_(type), state_(state), next_(next) {}
    int Run() override { return 1; }
    void Stop() override {}
    bool Init() override { return true; }
    std::string GetFolder() const override { return folder_; }
    SyncServiceType GetType() const override { return type_; }
    SyncState GetState() const override { return state_; }
    std::int64_t GetNextSyncTime() const override { return next_; }

private:
    std::string folder_;
    SyncServiceType type_;
    SyncState state_;
    std::int64_t next_;
};

class SampleOwner : public ISyncMonitorOwner {
public:
    // A fixed moment, so the picture only changes when the window does.
    SampleOwner() {
        // A fixed value, so the result is one running service with no next sync and two waiting
        // ones, due 600 and 1800 seconds after it.
        const std::int64_t now = 1700000000;
        Add("K:\\Road Phone\\Memory card\\Mail\\Inbox", SyncServiceType::Exchange,
            SyncState::Running, 0);
        Add("K:\\Road Phone\\Memory card\\Mail\\Provider", SyncServiceType::Pop3,
            SyncState::WaitingOk, now + 600);
        Add("K:\\Road Phone\\Memory card\\Images\\Album", SyncServiceType::Image,
            SyncState::WaitingError, now + 1800);
    }
    HRESULT Startup() override { return S_OK; }
    HRESULT Shutdown() override { return S_OK; }
    std::string GetLogPath() const override { return {}; }
    void MonitorClosed() override {}
    // Returns a copy of the entries by value, and the copies share the same SampleService objects.
    std::vector<CMailSyncService::ServiceEntry> GetServices() const override { return services_; }

private:
    // Each entry keeps its folder and type next to a service that reports the same folder and
    // type.
    void Add(const std::string& folder, SyncServiceType type, SyncState state, std::int64_t next) {
        services_.push_back(
            {folder, type, std::make_shared<SampleService>(folder, type, state, next)});
    }
    std::vector<CMailSyncService::ServiceEntry> services_;
};

} // namespace

int main(int argc, char** argv) {
    // Any argument count other than one, or an argument that starts with a dash, prints the usage.
    // For "--help" the usage goes to the standard output with exit 0; otherwise it goes to the
    // error output with exit 2.
    if (argc != 2 || std::string(argv[1]).rfind("-", 0) == 0) {
        const bool help = argc == 2 && std::string(argv[1]) == "--help";
        std::fputs("Usage: kestrunempipe-screenshots FOLDER\n"
                   "Draws the Sync Monitor off screen into FOLDER/sync-monitor.png.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // Set before the QApplication exists, so the window is drawn off screen without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    SampleOwner owner;
    SyncMonitorConfig config;
    config.programFolder = "/usr/lib/kestrune/";
    // The monitor takes its rows from owner, so the picture shows the three sample services.
    CSyncListDlg monitor(owner, std::move(config));
    monitor.show();
    const std::string path = std::string(argv[1]) + "/sync-monitor.png";
    std::string error;
    // On failure the reason goes to the error output with exit 1; on success the written path is
    // printed.
    if (!ui::SaveWindowPicture(monitor, path, &error)) {
        std::fprintf(stderr, "kestrunempipe-screenshots: sync-monitor: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
