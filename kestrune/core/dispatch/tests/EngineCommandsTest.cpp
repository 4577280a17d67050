#include <gtest/gtest.h>

#include "kestrune/core/commands/CFileContentUpdateCommand.h"
#include "kestrune/core/commands/CFileUpdateEaCommand.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/status/FileCommandTraits.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace kestrune::testing {
namespace {

using Events = std::vector<std::string>;

class EngineCommandsTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        p_ = &AddPhone("P");
        driver_->ClearEvents();
    }
    FakePhone* p_ = nullptr;
};

TEST_F(EngineCommandsTest, QueuedCommandsRunBeforeTheNextRequest) {
    CFileObject* folder = p_->map.GetObject(
        "\\C:\\Album", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    driver_->QueueFileCommand(
        std::make_unique<CRefreshDirectoryCommand>(folder, driver_.get(), &p_->map));
    Request(FsdRequestType::NoAction, "").Send(*driver_);
    EXPECT_EQ(driver_->Events(), (Events{"refresh \\C:\\Album \\P\\C:\\Album 1"}));
    EXPECT_EQ(driver_->GetCommandQueues().FileCommandCount(), 0u);
}

TEST_F(EngineCommandsTest, DriveWideRefreshRunsTheDriveSyncWithItsTitle) {
    CRefreshDirectoryCommand command(driver_.get(), "Kestrune - Synchronizing Drive ...");
    EXPECT_EQ(command.GetMode(), CRefreshDirectoryCommand::WholeDrive);
    EXPECT_EQ(command.Execute(), TRUE);
    CRefreshDirectoryCommand orphan(nullptr, "t");
    EXPECT_EQ(orphan.Execute(), TRUE);
    EXPECT_EQ(driver_->Events(), (Events{"drivesync Kestrune - Synchronizing Drive ..."}));
}

TEST_F(EngineCommandsTest, ContentUpdateUploadsOnlyWhatTheTreeKnows) {
    CFileObject* a = p_->map.GetObject("\\C:\\a.txt", {.create = true});
    p_->fs.SetResult("DoUpdateFile", STATUS_UNSUCCESSFUL);
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\b.txt", &p_->fs));
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a.txt", &p_->fs));
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a.txt", nullptr));
    for (int i = 0; i < 3; ++i) {
        driver_->ProcessCommands();
    }
    EXPECT_EQ(driver_->GetCommandQueues().FileCommandCount(), 0u); // all done, failure or not
    auto updates = p_->fs.Calls("DoUpdateFile");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].object, a);
    EXPECT_EQ(updates[0].arg, "X:\\P\\C:\\a.txt");
    EXPECT_EQ(p_->map.GetObject("\\C:\\b.txt"), nullptr);
}

// A record for an item the driver has not made yet waits in the queue
// without holding up the commands behind it, and is written once the item
// is there.
TEST_F(EngineCommandsTest, RecordWaitsForItsItem) {
    root_.MakeDir("drive/P/C:");
    auto record = std::make_unique<SyncRecord>();
    record->Kind = SyncRecordKind::MobileFile;
    record->RemoteSize = 42;
    driver_->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>("X:\\P\\C:\\new.txt", std::move(record), FALSE));
    CFileObject* folder =
        p_->map.GetObject("\\C:", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    driver_->QueueFileCommand(
        std::make_unique<CRefreshDirectoryCommand>(folder, driver_.get(), &p_->map));

    driver_->ProcessCommands();
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 1u);
    EXPECT_EQ(driver_->Events().size(), 1u); // the refresh behind it ran

    std::ofstream(drive_ + "/P/C:/new.txt") << "x";
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 0u);
    SyncRecord stored;
    ASSERT_EQ(ReadSyncRecord("X:\\P\\C:\\new.txt", &stored, FALSE), TRUE);
    EXPECT_EQ(stored.Kind, SyncRecordKind::MobileFile);
    EXPECT_EQ(stored.RemoteSize, 42u);
}

// The three commands compare by their paths: a refresh by the folder's path
// on the drive and inside the phone, an upload by the file's path inside the
// phone, a record by the item's local path.
TEST_F(EngineCommandsTest, CommandsCompareByTheirPaths) {
    const GetObjectOptions folder{.create = true, .kind = ObjectKind::Folder, .notify = false};
    CFileObject* album = p_->map.GetObject("\\C:\\Album", folder);
    CFileObject* music = p_->map.GetObject("\\C:\\Music", folder);
    CRefreshDirectoryCommand refreshAlbum(album, driver_.get(), &p_->map);
    CRefreshDirectoryCommand refreshAlbumAgain(album, driver_.get(), &p_->map);
    CRefreshDirectoryCommand refreshMusic(music, driver_.get(), &p_->map);
    CRefreshDirectoryCommand drive(driver_.get(), "first"), driveAgain(driver_.get(), "second");
    CFileContentUpdateCommand upload("\\C:\\Album\\a.jpg", &p_->fs);
    CFileContentUpdateCommand uploadAgain("\\C:\\Album\\a.jpg", nullptr);
    CFileUpdateEaCommand record("X:\\P\\C:\\a.txt", std::make_unique<SyncRecord>(), FALSE);
    CFileUpdateEaCommand recordOfFolder("X:\\P\\C:\\a.txt", nullptr, TRUE);

    struct Case {
        const IFileCommand* command;
        const char* path;
        const char* second;
    };
    const Case paths[] = {
        {&refreshAlbum, "\\P\\C:\\Album", "\\C:\\Album"},
        {&drive, "", ""},
        {&upload, "\\C:\\Album\\a.jpg", ""},
        {&record, "X:\\P\\C:\\a.txt", ""},
    };
    for (const Case& c : paths) {
        EXPECT_EQ(c.command->GetPath(), c.path) << c.command->GetClassName();
        EXPECT_EQ(c.command->GetSecondPath(), c.second) << c.command->GetClassName();
    }
    struct Pair {
        const IFileCommand* a;
        const IFileCommand* b;
        bool both;  // CFileCommandTraits
        bool first; // CFileCommandPathTraits
    };
    const Pair pairs[] = {
        {&refreshAlbum, &refreshAlbumAgain, true, true},
        {&refreshAlbum, &refreshMusic, false, false},
        {&drive, &driveAgain, true, true},
        {&drive, &refreshAlbum, false, false},
        {&upload, &uploadAgain, true, true},
        {&record, &recordOfFolder, true, true},
        {&upload, &record, false, false},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(CFileCommandTraits::CompareElements(p.a, p.b), p.both);
        EXPECT_EQ(CFileCommandPathTraits::CompareElements(p.a, p.b), p.first);
    }
}

// Duplicates are dropped where a list must not hold the same command twice:
// a drive or folder refresh that still waits is not queued again (the
// periodic sync does not pile up), and a newer record for an item replaces
// the one waiting for it. Uploads are all kept: another phone may have a
// file of the same path.
TEST_F(EngineCommandsTest, WaitingRefreshesAndRecordsAreNotQueuedTwice) {
    const GetObjectOptions folder{.create = true, .kind = ObjectKind::Folder, .notify = false};
    CFileObject* album = p_->map.GetObject("\\C:\\Album", folder);
    CFileObject* music = p_->map.GetObject("\\C:\\Music", folder);
    FakePhone& q = AddPhone("Q");
    driver_->QueueFileCommand(std::make_unique<CRefreshDirectoryCommand>(driver_.get(), "first"));
    driver_->QueueFileCommand(std::make_unique<CRefreshDirectoryCommand>(driver_.get(), "second"));
    for (CFileObject* f : {album, album, music}) {
        driver_->QueueFileCommand(
            std::make_unique<CRefreshDirectoryCommand>(f, driver_.get(), &p_->map));
    }
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a", &p_->fs));
    driver_->QueueFileCommand(std::make_unique<CFileContentUpdateCommand>("\\C:\\a", &q.fs));
    EXPECT_EQ(driver_->GetCommandQueues().FileCommandCount(), 5u);

    auto record = [](std::uint64_t size) {
        auto r = std::make_unique<SyncRecord>();
        r->RemoteSize = size;
        return r;
    };
    driver_->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>("X:\\P\\C:\\n", record(1), FALSE));
    driver_->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>("X:\\Q\\C:\\n", record(2), FALSE));
    driver_->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>("X:\\P\\C:\\n", record(3), FALSE));
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 2u);

    for (int i = 0; i < 5; ++i) {
        driver_->ProcessCommands();
    }
    EXPECT_EQ(driver_->Events(), (Events{"drivesync first", "refresh \\C:\\Album \\P\\C:\\Album 1",
                                         "refresh \\C:\\Music \\P\\C:\\Music 1"}));
    root_.MakeDir("drive/P/C:");
    std::ofstream(drive_ + "/P/C:/n") << "x";
    driver_->ProcessCommands();
    SyncRecord stored;
    ASSERT_EQ(ReadSyncRecord("X:\\P\\C:\\n", &stored, FALSE), TRUE);
    EXPECT_EQ(stored.RemoteSize, 3u);
}

class StepClock : public IDriverClock {
public:
    std::int64_t Now() override { return now; }
    void Sleep(int) override {}
    std::int64_t now = 1'700'000'000;
};

class LogLines : public ILogReceiver {
public:
    LogLines() {
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(this);
    }
    ~LogLines() override { CApplicationLog::Instance().SetReceiver(nullptr); }
    void Receive(const char* text) override { text_ += text; }
    bool Contains(const std::string& part) const { return text_.find(part) != std::string::npos; }
    std::string text_;
};

// Makes a write of the item's attributes fail, or lets it succeed again: the
// item made immutable, or (for a user who is not root) read-only. False when
// neither can be had on this file system.
bool HoldAttributes(const std::string& path, bool hold) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = false;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = hold ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!done && ::geteuid() != 0) {
        done = ::chmod(path.c_str(), hold ? 0444 : 0644) == 0;
    }
    return done;
}

// A record waits for its item a bounded time: an item that appears within
// it gets its record; one that never does is given up and logged, and a
// newcomer of the same name later never gets the old record.
TEST_F(EngineCommandsTest, RecordOfAnItemThatNeverAppearsIsGivenUp) {
    root_.MakeDir("drive/P/C:");
    StepClock clock;
    LogLines log;
    auto queue = [&](const std::string& local, std::uint64_t size) {
        auto record = std::make_unique<SyncRecord>();
        record->Kind = SyncRecordKind::MobileFile;
        record->RemoteSize = size;
        driver_->QueueEaUpdate(
            std::make_unique<CFileUpdateEaCommand>(local, std::move(record), FALSE, &clock));
    };
    queue("X:\\P\\C:\\gone.txt", 1);
    queue("X:\\P\\C:\\late.txt", 2);
    driver_->ProcessCommands();
    clock.now += CFileUpdateEaCommand::GIVE_UP_SECONDS - 1;
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 2u);

    std::ofstream(drive_ + "/P/C:/late.txt") << "x";
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 1u);
    SyncRecord stored;
    ASSERT_EQ(ReadSyncRecord("X:\\P\\C:\\late.txt", &stored, FALSE), TRUE);
    EXPECT_EQ(stored.RemoteSize, 2u);

    clock.now += 1;
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 0u);
    EXPECT_TRUE(
        log.Contains("ERROR: Record of X:\\P\\C:\\gone.txt not written: the item did not appear"))
        << log.text_;
    std::ofstream(drive_ + "/P/C:/gone.txt") << "newcomer";
    driver_->ProcessCommands();
    EXPECT_EQ(ReadSyncRecord("X:\\P\\C:\\gone.txt", &stored, FALSE), FALSE);
}

// An item that was there but could not take its record is known by its
// identity: when it goes, or another item takes its name, the record is
// given up at once and never lands on the newcomer.
TEST_F(EngineCommandsTest, RecordOfAVanishedItemNeverLandsOnANewcomer) {
    root_.MakeDir("drive/P/C:");
    const std::string held = drive_ + "/P/C:/held.txt";
    const std::string gone = drive_ + "/P/C:/gone.txt";
    std::ofstream(held) << "first";
    std::ofstream(gone) << "first";
    if (!HoldAttributes(held, true) || !HoldAttributes(gone, true)) {
        GTEST_SKIP() << "attribute writes cannot be made to fail here";
    }
    StepClock clock;
    LogLines log;
    for (const char* local : {"X:\\P\\C:\\held.txt", "X:\\P\\C:\\gone.txt"}) {
        auto record = std::make_unique<SyncRecord>();
        record->Kind = SyncRecordKind::MobileFile;
        driver_->QueueEaUpdate(
            std::make_unique<CFileUpdateEaCommand>(local, std::move(record), FALSE, &clock));
    }
    driver_->ProcessCommands(); // both there, neither takes its record
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 2u);

    // held.txt is replaced by a newcomer of the same name; gone.txt goes.
    HoldAttributes(held, false);
    HoldAttributes(gone, false);
    ASSERT_EQ(::unlink(held.c_str()), 0);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    std::ofstream(held) << "newcomer";
    driver_->ProcessCommands();
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 0u);
    SyncRecord stored;
    EXPECT_EQ(ReadSyncRecord("X:\\P\\C:\\held.txt", &stored, FALSE), FALSE);
    EXPECT_TRUE(log.Contains("ERROR: Record of X:\\P\\C:\\held.txt not written: another item "
                             "took its place"))
        << log.text_;
    EXPECT_TRUE(
        log.Contains("ERROR: Record of X:\\P\\C:\\gone.txt not written: the item went away"));
    std::ofstream(gone) << "newcomer";
    driver_->ProcessCommands();
    EXPECT_EQ(ReadSyncRecord("X:\\P\\C:\\gone.txt", &stored, FALSE), FALSE);
}

// The driver could not make an item the phone agreed to: the record the
// create queued for it is dropped before the queue runs (an item that took
// the name meanwhile never gets it), and only what the phone was given (a
// phone file or folder, not an excluded name, not a create that queued no
// record) is taken back there; the tree forgets every such item.
TEST_F(EngineCommandsTest, ACreateTheDriveCouldNotMakeIsTakenBack) {
    root_.MakeDir("drive/P/C:");
    auto queue = [&](const char* local, SyncRecordKind kind, BOOL folder) {
        auto record = std::make_unique<SyncRecord>();
        record->Kind = kind;
        record->SyncOff = kind == SyncRecordKind::Ignored ? 1 : 0;
        driver_->QueueEaUpdate(
            std::make_unique<CFileUpdateEaCommand>(local, std::move(record), folder));
    };
    queue("X:\\P\\C:\\new.txt", SyncRecordKind::MobileFile, FALSE);
    queue("X:\\P\\C:\\Sub", SyncRecordKind::MobileFolder, TRUE);
    queue("X:\\P\\C:\\Thumbs.db", SyncRecordKind::Ignored, FALSE);
    queue("X:\\P\\C:\\late.txt", SyncRecordKind::MobileFile, FALSE);
    for (const char* path : {"\\C:\\new.txt", "\\C:\\Thumbs.db", "\\C:\\none.txt"}) {
        p_->map.GetObject(path, {.create = true});
    }
    p_->map.GetObject("\\C:\\Sub", {.create = true, .kind = ObjectKind::Folder, .notify = false});
    // A newcomer under the name before the driver's word arrives.
    std::ofstream(drive_ + "/P/C:/new.txt") << "newcomer";

    Request(FsdRequestType::LocalCreateFailed, "\\P\\C:\\new.txt").Send(*driver_);
    Request(FsdRequestType::LocalCreateFailed, "\\P\\C:\\Sub", 1).Send(*driver_);
    Request(FsdRequestType::LocalCreateFailed, "\\P\\C:\\Thumbs.db").Send(*driver_);
    Request(FsdRequestType::LocalCreateFailed, "\\P\\C:\\none.txt").Send(*driver_);

    SyncRecord stored;
    EXPECT_EQ(ReadSyncRecord("X:\\P\\C:\\new.txt", &stored, FALSE), FALSE);
    std::vector<std::string> undone;
    for (const auto& call : p_->fs.Calls("UndoCreate")) {
        undone.push_back(call.path + (call.isFolder ? " folder" : ""));
    }
    EXPECT_EQ(undone, (Events{"\\C:\\new.txt", "\\C:\\Sub folder"}));
    for (const char* path : {"\\C:\\new.txt", "\\C:\\Sub", "\\C:\\Thumbs.db", "\\C:\\none.txt"}) {
        EXPECT_EQ(p_->map.GetObject(path), nullptr) << path;
    }
    // The record of an item still to come waits as before.
    EXPECT_EQ(driver_->GetCommandQueues().EaUpdateCount(), 1u);
}

} // namespace
} // namespace kestrune::testing
