// The drive service's methods on the process's driver link: what each does
// with and without a running service, which paths it takes, and what it
// tells the tray and the log.
#include "kestrune/app/busserver/CFileSystemService.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace kestrune::busserver {
namespace {

using namespace kestrune::testing;
using Events = std::vector<std::string>;

// Records only SetBusy and ShowBalloon; every other member does nothing, so events holds exactly
// what reached the tray.
class Display : public IConnectionDisplay {
public:
    std::vector<std::string> events;
    const char* GetClassName() const override { return "Display"; }
    void SetConnected() override {}
    void SetDisconnected() override {}
    void SetStatusText(const std::string&) override {}
    BOOL IsBusy() override { return FALSE; }
    void SetBusy(BOOL busy) override { events.push_back(busy ? "busy" : "idle"); }
    void ShowBalloon(const std::string& text, DWORD flags, DWORD ms) override {
        // Event format is "balloon <flags> <ms> <text>", compared word for word in the tests.
        events.push_back("balloon " + std::to_string(flags) + " " + std::to_string(ms) + " " +
                         text);
    }
    void* GetWindow() override { return nullptr; }
    void RequestRestart() override {}
};

// Appends the name of each call to the fixture's feed and always succeeds, so the test sees the
// order of mail-sync calls.
class Journal : public IMailSyncService {
public:
    explicit Journal(Events& events) : events_(events) {}
    HRESULT Startup() override { return Add("Startup"); }
    HRESULT Shutdown() override { return Add("Shutdown"); }
    HRESULT LaunchMonitor() override { return Add("LaunchMonitor"); }

private:
    HRESULT Add(const char* e) {
        events_.push_back(e);
        return S_OK;
    }
    // A reference to feed, which must outlive every Journal the driver creates.
    Events& events_;
};

// Enables the application log and receives its text for as long as it lives; the destructor
// detaches it so the singleton keeps no pointer to a destroyed receiver.
class LogText : public ILogReceiver {
public:
    LogText() {
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(this);
    }
    ~LogText() override { CApplicationLog::Instance().SetReceiver(nullptr); }
    void Receive(const char* t) override { text += t; }
    std::string text;
};

class FileSystemServiceTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The engine with a tray and a mail feed the test sees.
        driver_.reset();
        auto device = std::make_unique<FakeFsdDevice>();
        // The raw pointer is taken before ownership moves into services.
        device_ = device.get();
        CFileDeviceDriver::Services services;
        services.Device = std::move(device);
        // Each mail-sync start builds a fresh Journal writing into the same feed, so a restart
        // shows up as a new "Startup".
        services.MailSync = [this](std::unique_ptr<IMailSyncService>* out) {
            *out = std::make_unique<Journal>(feed);
            return S_OK;
        };
        driver_ = std::make_unique<TestDriver>('X', std::move(services), &display);
        phone = &AddPhone("P");
        {
            // The phone link lists every phone it made.
            const EngineLock held = driver_->GetEngineState().LockEngine();
            // The engine lock is held while the phone's file system is added to the list.
            driver_->GetFileSystems(held).push_back(&phone->fs);
        }
        // Events from setup are cleared so each test sees only its own.
        driver_->ClearEvents();
    }

    // The service as the process has it: the driver link while it runs.
    CFileSystemService Service() {
        // The driver callback returns null while running is false, which stands for no service;
        // otherwise a non-owning pointer to driver_. The drive letter is always 'X'.
        return CFileSystemService(
            [this]() -> std::shared_ptr<CFileDeviceDriver> {
                if (!running)
                    return nullptr;
                return std::shared_ptr<CFileDeviceDriver>(driver_.get(), [](CFileDeviceDriver*) {});
            },
            [] { return std::optional<char>('X'); });
    }

    // An item of the drive (rel with "/") with a record: a phone folder or
    // a phone file.
    void Item(const std::string& rel, bool folder) {
        const std::string posix = drive_ + "/" + rel;
        // A folder creates itself; a file creates only its parent and then gets the one byte "x".
        std::filesystem::create_directories(folder ? std::filesystem::path(posix)
                                                   : std::filesystem::path(posix).parent_path());
        if (!folder)
            std::ofstream(posix) << "x";
        SyncRecord r;
        r.Kind = folder ? SyncRecordKind::MobileFolder : SyncRecordKind::MobileFile;
        r.ModifiedTime = 1261748712;
        // ASSERT in a void helper ends only the helper, not the test.
        ASSERT_TRUE(WriteSyncRecord(posix, &r, folder, FALSE));
    }
    // Returns -1 when no record can be read, otherwise the record's SyncOff value.
    int SyncOff(const std::string& rel) {
        const std::string posix = drive_ + "/" + rel;
        SyncRecord r;
        if (!ReadSyncRecord(posix, &r, std::filesystem::is_directory(posix)))
            return -1;
        return static_cast<int>(r.SyncOff);
    }

    Display display;
    Events feed;
    FakePhone* phone = nullptr;
    bool running = true;
};

TEST_F(FileSystemServiceTest, SyncOffMethodsChangeOnlyItemsOfTheDrive) {
    Item("P/C:/Images", true);
    Item("P/C:/Images/a.jpg", false);
    Item("P/C:/Notes", true);
    Item("P/C:/Notes/list.txt", false);
    // A link on the drive to the folder "Notes", and one leading out of it.
    std::filesystem::create_directory_symlink(drive_ + "/P/C:/Notes", drive_ + "/P/C:/Linked");
    const std::string outside = root_.MakeDir("outside");
    std::filesystem::create_directory_symlink(outside, drive_ + "/P/C:/Out");

    // The same checks run with and without a service: the sync-off methods act on the records
    // either way.
    for (bool withService : {true, false}) {
        SCOPED_TRACE(withService ? "service running" : "no service");
        running = withService;
        CFileSystemService service = Service();
        EXPECT_EQ(service.IgnoreFolder("X:\\P\\C:\\Images"), S_OK);
        EXPECT_EQ(SyncOff("P/C:/Images"), 1);
        EXPECT_EQ(SyncOff("P/C:/Images/a.jpg"), 1);
        EXPECT_EQ(service.ActivateFile("X:\\P\\C:\\Images\\a.jpg"), S_OK);
        EXPECT_EQ(SyncOff("P/C:/Images/a.jpg"), 0);
        EXPECT_EQ(service.ActivateFolder("X:\\P\\C:\\Images"), S_OK);
        EXPECT_EQ(SyncOff("P/C:/Images"), 0);
        EXPECT_EQ(service.IgnoreFile("X:\\P\\C:\\Images\\a.jpg"), S_OK);
        EXPECT_EQ(SyncOff("P/C:/Images/a.jpg"), 1);
        // Puts a.jpg back to 0 so the second pass starts from the same state as the first.
        service.ActivateFile("X:\\P\\C:\\Images\\a.jpg");

        // Paths that are not items of the drive change nothing.
        for (const char* bad :
             {"Y:\\P\\C:\\Notes", "X:\\P\\C:\\Images\\..\\..\\..\\outside", "X:\\P\\C:\\Linked",
              "X:\\P\\C:\\Linked\\list.txt", "X:\\P\\C:\\Out", "X:\\P\\C:\\Missing",
              "X:P\\C:\\Notes", "", "\\\\?\\X:\\P\\C:\\Notes"}) {
            // Both methods refuse each of these: another drive letter, a climb above the drive, a
            // path through either link, a missing item, a form with no backslash after the colon,
            // an empty string and a prefixed form.
            SCOPED_TRACE(bad);
            EXPECT_EQ(service.IgnoreFolder(bad), E_INVALIDARG);
            EXPECT_EQ(service.IgnoreFile(bad), E_INVALIDARG);
        }
        // A host path to an item of the drive is refused too; only drive paths are accepted.
        EXPECT_EQ(service.IgnoreFolder(drive_ + "/P/C:/Notes"), E_INVALIDARG);
        // Notes and its file stay at 0, so none of the refused calls, including those through
        // Linked, reached them.
        EXPECT_EQ(SyncOff("P/C:/Notes"), 0);
        EXPECT_EQ(SyncOff("P/C:/Notes/list.txt"), 0);
    }
}

TEST_F(FileSystemServiceTest, WithoutAServiceOnlyTheLogAndTheRecordsAreReached) {
    running = false;
    CFileSystemService service = Service();
    // With no service, the phone questions and the connection manager fail with E_FAIL.
    EXPECT_EQ(service.IsPhoneConnected(), E_FAIL);
    EXPECT_EQ(service.HasPhoneDrive(), E_FAIL);
    EXPECT_EQ(service.OpenConnectionManager(), E_FAIL);
    LONG online = 7;
    // Succeeds but overwrites the 7 with 0: no path counts as online without a service.
    EXPECT_EQ(service.IsPathOnline("X:\\P\\C:", &online), S_OK);
    EXPECT_EQ(online, 0);
    LONG cancelled = 5;
    EXPECT_EQ(service.SynchronizeFolder("X:\\P", &cancelled), S_OK);
    // The call succeeds yet leaves cancelled untouched at 5.
    EXPECT_EQ(cancelled, 5);
    for (HRESULT hr : {service.StartBusyIndicator(), service.StopBusyIndicator(),
                       service.RestartMailSync(), service.ShowBalloonMessage("hello"),
                       service.SyncDrive(), service.ReservedA(1, 2, 3), service.ReservedB(4)})
        EXPECT_EQ(hr, S_OK);
    // Every call above reported S_OK, yet nothing reached the tray, the mail feed or the driver.
    EXPECT_TRUE(display.events.empty());
    EXPECT_TRUE(feed.empty());
    EXPECT_TRUE(driver_->Events().empty());
}

TEST_F(FileSystemServiceTest, PhoneQuestionsFollowThePhonesState) {
    CFileSystemService service = Service();
    EXPECT_EQ(service.IsPhoneConnected(), S_OK);
    EXPECT_EQ(service.HasPhoneDrive(), S_OK);
    struct Case {
        const char* path;
        LONG online;
    } cases[] = {{"X:\\P\\C:\\Images", 1}, {"X:\\P", 1}, {"\\P\\C:", 1},
                 {"X:\\Other\\C:", 0},     {"X:", 0},    {"", 0}};
    // With a drive letter, at the phone root, or without a letter, paths on phone P are online;
    // another phone, a bare letter and an empty string are not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Preset to 9 so that each case must write its answer.
        LONG online = 9;
        EXPECT_EQ(service.IsPathOnline(c.path, &online), S_OK);
        EXPECT_EQ(online, c.online);
    }
    // Taking the phone offline turns both the connection question and the path answer to no.
    phone->fs.SetOffline(TRUE);
    EXPECT_EQ(service.IsPhoneConnected(), E_FAIL);
    LONG online = 9;
    service.IsPathOnline("X:\\P\\C:\\Images", &online);
    EXPECT_EQ(online, 0);
}

TEST_F(FileSystemServiceTest, LogTrayFeedAndSyncRequestsReachTheRunningService) {
    CFileSystemService service = Service();
    {
        // The log is captured only inside this block.
        LogText log;
        EXPECT_EQ(service.WriteLog("100% done: %s %d %n"), S_OK);
        // The format specifiers come through literally, not expanded, after a leading space and
        // before CRLF.
        EXPECT_NE(log.text.find(" 100% done: %s %d %n\r\n"), std::string::npos) << log.text;
    }

    service.StartBusyIndicator();
    service.StopBusyIndicator();
    // The balloon text is cut to 255 UTF-16 units, never inside a character.
    service.ShowBalloonMessage(std::string(300, 'a'));
    // 254 units of 'b' plus a 4-byte character (two UTF-16 units) make 256, over 255, so the cut
    // keeps only the 254 'b' and drops the trailing "c" too.
    service.ShowBalloonMessage(std::string(254, 'b') + "\xF0\x9F\x93\xB1" + "c");
    ASSERT_EQ(display.events.size(), 4u);
    EXPECT_EQ(display.events[0], "busy");
    EXPECT_EQ(display.events[1], "idle");
    EXPECT_EQ(display.events[2], "balloon 1 5000 " + std::string(255, 'a'));
    EXPECT_EQ(display.events[3], "balloon 1 5000 " + std::string(254, 'b'));

    Item("P/C:/Images", true);
    LONG cancelled = 3;
    EXPECT_EQ(service.SynchronizeFolder("X:\\P\\C:\\Images", &cancelled), S_OK);
    // Set from 3 to 0 by a sync that ran.
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(driver_->Events(), (Events{"refresh \\C:\\Images \\P\\C:\\Images 1"}));
    driver_->ClearEvents();
    // A path that climbs above the drive is refused before any refresh starts.
    EXPECT_EQ(service.SynchronizeFolder("X:\\P\\C:\\Images\\..\\..", &cancelled), E_INVALIDARG);
    EXPECT_TRUE(driver_->Events().empty());

    EXPECT_EQ(service.SyncDrive(), S_OK);
    // SyncDrive only marks a drive sync as pending.
    EXPECT_TRUE(driver_->HasPendingDriveSync());

    // The restart of the property page: stop (nothing runs yet), start.
    EXPECT_EQ(service.RestartMailSync(), S_OK);
    EXPECT_EQ(feed, (Events{"Startup"}));
    EXPECT_EQ(service.RestartMailSync(), S_OK);
    EXPECT_EQ(feed, (Events{"Startup", "Shutdown", "Startup"}));
    EXPECT_TRUE(driver_->IsMailSyncRunning());
}

TEST(CutToUtf16Units, CountsSurrogatePairsAsTwoAndNeverSplitsACharacter) {
    EXPECT_EQ(CutToUtf16Units("abc", 2), "ab");
    // "é" is 2 bytes but one UTF-16 unit, so a limit of 2 keeps "a" and "é".
    EXPECT_EQ(CutToUtf16Units("a\xC3\xA9z", 2), "a\xC3\xA9");
    // The 4-byte character counts as 2 units; 1+2=3 exceeds 2, so it is dropped whole rather than
    // split.
    EXPECT_EQ(CutToUtf16Units("a\xF0\x9F\x93\xB1", 2), "a");
    EXPECT_EQ(CutToUtf16Units("a\xF0\x9F\x93\xB1", 3), "a\xF0\x9F\x93\xB1");
    EXPECT_EQ(CutToUtf16Units("", 5), "");
}

} // namespace
} // namespace kestrune::busserver
