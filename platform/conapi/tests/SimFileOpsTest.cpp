// Namespace operations and whole-file reads and writes on a simulated phone.
#include "platform/conapi/testing/SimFixture.h"

#include "platform/win/FileTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace kestrune::testing {
namespace {

// Fixture with a helper for whole-file writes. The other helpers (MakePhone, PutFile, DriveDir,
// OpenFs, ListNames, Counters) come from SimTest.
class SimFileOps : public SimTest {
protected:
    // Writes content as name into folder through a data block.
    std::uint32_t Write(FSHANDLE fs, const std::string& name, const std::string& content,
                        const std::string& folder, FILETIME time = {}) {
        void* data = api_.CONAAllocFileDataMemory(static_cast<std::uint32_t>(content.size()));
        EXPECT_NE(data, nullptr);
        std::memcpy(data, content.data(), content.size());
        ConaFileInfo info;
        // info.name is a non-const char*, so the name is copied into a local string that lives
        // until the write returns.
        std::string n = name;
        info.name = n.data();
        info.size = static_cast<std::uint32_t>(content.size());
        // A zero FILETIME asks the simulator to stamp the current time, as
        // WriteKeepsTheGivenTimeOrStampsNow checks.
        info.time = time;
        const std::uint32_t r = api_.CONAWriteFile(fs, &info, data, folder);
        // The block is freed whatever the write returned, so a failed write leaves no data block
        // counted.
        EXPECT_EQ(api_.CONAFreeFileDataMemory(data), 0u);
        return r;
    }
};

TEST_F(SimFileOps, WriteOntoAnExistingNameFailsAndKeepsTheFile) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/Note.txt", "old");
    const FSHANDLE fs = OpenFs("S1");
    EXPECT_EQ(Write(fs, "Note.txt", "new", "\\\\C:"), ECONA_FILE_ALREADY_EXIST);
    // Names are compared ignoring case, so NOTE.TXT collides with Note.txt and the old content
    // stays.
    EXPECT_EQ(Write(fs, "NOTE.TXT", "new", "\\\\C:"), ECONA_FILE_ALREADY_EXIST);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/Note.txt"), "old");
    mkdir((DriveDir("S1", "C") + "/Dir").c_str(), 0755);
    // A file named like an existing folder, ignoring case, fails with the folder code rather than
    // the file code.
    EXPECT_EQ(Write(fs, "dir", "x", "\\\\C:"), ECONA_FOLDER_ALREADY_EXIST);
    // Names the phone got beside the simulator count at once.
    PutFile(DriveDir("S1", "C") + "/Dir/Later.txt", "phone");
    // The folder path \\C:\DIR matches Dir ignoring case. A file put on the host right before is
    // found without any refresh.
    EXPECT_EQ(Write(fs, "LATER.TXT", "new", "\\\\C:\\DIR"), ECONA_FILE_ALREADY_EXIST);
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, WriteKeepsTheGivenTimeOrStampsNow) {
    MakePhone("S1");
    const FSHANDLE fs = OpenFs("S1");
    ASSERT_EQ(Write(fs, "kept.txt", "abc", "\\\\C:", UnixSecondsToFileTime(1600000000)), 0u);
    // Taken before the zero-time write, so the stamped time must be at least this value.
    const std::int64_t before = std::time(nullptr);
    ASSERT_EQ(Write(fs, "kestrune.lck", "", "\\\\C:"), 0u);
    ConaFileInfo info;
    ASSERT_EQ(api_.CONAGetFileInfo(fs, "kept.txt", &info, "\\\\C:"), 0u);
    EXPECT_EQ(FileTimeToUnixSeconds(info.time), 1600000000);
    EXPECT_EQ(info.size, 3u);
    // Each filled info is freed before it is reused for the next query.
    api_.CONAFreeFileInfoStructure(&info);
    ASSERT_EQ(api_.CONAGetFileInfo(fs, "kestrune.lck", &info, "\\\\C:"), 0u);
    EXPECT_GE(FileTimeToUnixSeconds(info.time), before);
    EXPECT_EQ(info.size, 0u);
    api_.CONAFreeFileInfoStructure(&info);
    // A lock file into a folder the phone lacks is refused, not created.
    EXPECT_EQ(Write(fs, "kestrune.lck", "", "\\\\C:\\data\\.kestrune"), ECONA_FOLDER_NOT_FOUND);
    EXPECT_FALSE(Exists(DriveDir("S1", "C") + "/data"));
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, ReadFileReplacesTheDataBlockAndFillsSizeAndTime) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "E") + "/Docs/a.bin", std::string("a\0b", 3));
    const FSHANDLE fs = OpenFs("S1");
    void* data = api_.CONAAllocFileDataMemory(0);
    ASSERT_NE(data, nullptr); // never null, even for 0 bytes
    char name[] = "a.bin";
    ConaFileInfo info;
    info.name = name;
    // ReadFile takes the address of the block and replaces the block with one holding the file. It
    // fills size from the file and leaves info.name pointing at the caller's buffer.
    ASSERT_EQ(api_.CONAReadFile(fs, &info, &data, 0, "\\\\E:\\Docs"), 0u);
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.name, name); // the caller's name stays
    EXPECT_EQ(std::string(static_cast<char*>(data), 3), std::string("a\0b", 3));
    // After the replacement only one data block is counted, so the 0-byte block was not left
    // counted as a second one.
    EXPECT_EQ(Counters().dataBlocks, 1u);
    // Written back elsewhere under a new name, as a move does.
    char newName[] = "b.bin";
    info.name = newName;
    EXPECT_EQ(api_.CONAWriteFile(fs, &info, data, "\\\\C:"), 0u);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/b.bin"), std::string("a\0b", 3));
    info.name = name;
    // a.bin lives in E:\Docs and not in E:'s root. The failed read still leaves data valid for the
    // free that follows.
    EXPECT_EQ(api_.CONAReadFile(fs, &info, &data, 0, "\\\\E:"), ECONA_FILE_NOT_FOUND);
    EXPECT_EQ(api_.CONAFreeFileDataMemory(data), 0u);
    // A second free of the same block is refused rather than freeing it twice.
    EXPECT_EQ(api_.CONAFreeFileDataMemory(data), ECONA_INVALID_POINTER);
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, FoldersAreCreatedOnceAndDeletedOnlyWhenEmpty) {
    MakePhone("S1");
    const FSHANDLE fs = OpenFs("S1");
    EXPECT_EQ(api_.CONACreateFolder(fs, "Music", "\\\\C:"), 0u);
    EXPECT_EQ(api_.CONACreateFolder(fs, "music", "\\\\C:"), ECONA_FOLDER_ALREADY_EXIST);
    // No folder can be made at the root, where only the drives live.
    EXPECT_EQ(api_.CONACreateFolder(fs, "Z", "\\\\"), ECONA_FOLDER_NO_PERMISSION);
    EXPECT_EQ(api_.CONACreateFolder(fs, "x", "\\\\C:\\Nope"), ECONA_FOLDER_NOT_FOUND);
    // Each of these names is refused: dot names, path separators, a drive colon, wildcards, a
    // reserved character, a control byte and a trailing space.
    for (const char* bad : {"..", ".", "a\\b", "a:b", "a*", "q?", "<", "\x01", "tail "})
        EXPECT_EQ(api_.CONACreateFolder(fs, bad, "\\\\C:"), ECONA_FOLDER_NAME_INVALID) << bad;

    PutFile(DriveDir("S1", "C") + "/Music/song.mp3", "la");
    // With CONA_DELETE_FOLDER_EMPTY a folder holding a file is refused, and the file stays.
    EXPECT_EQ(api_.CONADeleteFolder(fs, "Music", CONA_DELETE_FOLDER_EMPTY, "\\\\C:"),
              ECONA_FOLDER_NOT_EMPTY);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/Music/song.mp3"), "la");
    // DeleteFile does not remove folders and DeleteFolder does not remove files. Each reports the
    // other kind as not found.
    EXPECT_EQ(api_.CONADeleteFile(fs, "Music", "\\\\C:"), ECONA_FILE_NOT_FOUND);
    EXPECT_EQ(api_.CONADeleteFolder(fs, "song.mp3", 1, "\\\\C:\\Music"), ECONA_FOLDER_NOT_FOUND);
    EXPECT_EQ(api_.CONADeleteFile(fs, "SONG.mp3", "\\\\C:\\Music"), 0u);
    EXPECT_EQ(api_.CONADeleteFile(fs, "song.mp3", "\\\\C:\\Music"), ECONA_FILE_NOT_FOUND);
    // The folder is empty once song.mp3 is gone, so flag 1 removes it, matched ignoring case.
    EXPECT_EQ(api_.CONADeleteFolder(fs, "music", 1, "\\\\C:"), 0u);
    EXPECT_FALSE(Exists(DriveDir("S1", "C") + "/Music"));
    // A drive itself cannot be deleted from the root.
    EXPECT_EQ(api_.CONADeleteFolder(fs, "C:", 1, "\\\\"), ECONA_FOLDER_NO_PERMISSION);
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, RenamesRefuseTakenNamesAndNonEmptyFolders) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/a.txt", "a");
    PutFile(DriveDir("S1", "C") + "/b.txt", "b");
    PutFile(DriveDir("S1", "C") + "/Full/x", "x");
    mkdir((DriveDir("S1", "C") + "/Empty").c_str(), 0755);
    const FSHANDLE fs = OpenFs("S1");
    EXPECT_EQ(api_.CONARenameFile(fs, "a.txt", "B.TXT", "\\\\C:"), ECONA_FILE_ALREADY_EXIST);
    // A new name that differs only in case is not taken as a clash with the old one.
    EXPECT_EQ(api_.CONARenameFile(fs, "a.txt", "A.txt", "\\\\C:"), 0u); // case only
    // Folders come first, each with a trailing backslash, then files. The rename kept the new
    // casing A.txt.
    EXPECT_EQ(ListNames(fs, "\\\\C:"),
              (std::vector<std::string>{"Empty\\", "Full\\", "A.txt", "b.txt"}));
    // A new name with a path separator or a dot part is refused.
    EXPECT_EQ(api_.CONARenameFile(fs, "A.txt", "../a.txt", "\\\\C:"), ECONA_FILE_NAME_INVALID);
    // RenameFile does not find folders. RenameFolder refuses a folder that holds files, and E2
    // only succeeds for an empty one.
    EXPECT_EQ(api_.CONARenameFile(fs, "Full", "F2", "\\\\C:"), ECONA_FILE_NOT_FOUND);
    EXPECT_EQ(api_.CONARenameFolder(fs, "Full", "F2", "\\\\C:"), ECONA_FOLDER_NOT_EMPTY);
    EXPECT_EQ(api_.CONARenameFolder(fs, "Empty", "full", "\\\\C:"), ECONA_FOLDER_ALREADY_EXIST);
    EXPECT_EQ(api_.CONARenameFolder(fs, "Empty", "E2", "\\\\C:"), 0u);
    EXPECT_TRUE(Exists(DriveDir("S1", "C") + "/E2"));
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/Full/x"), "x");
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, CapacityAndMemoryFullAtByteK) {
    // A capacity of 10 bytes per drive. six already uses 6, so 5 more would make 11 and is refused
    // with no partial file left.
    MakePhone("S1", "Small", 10);
    PutFile(DriveDir("S1", "C") + "/six", "123456");
    const FSHANDLE fs = OpenFs("S1");
    EXPECT_EQ(Write(fs, "five", "12345", "\\\\C:"), ECONA_MEMORY_FULL);
    EXPECT_FALSE(Exists(DriveDir("S1", "C") + "/five"));
    // 6 plus 4 makes exactly 10, which still fits. One more byte goes over.
    EXPECT_EQ(Write(fs, "four", "1234", "\\\\C:"), 0u); // exactly full
    EXPECT_EQ(Write(fs, "one", "1", "\\\\C:"), ECONA_MEMORY_FULL);
    EXPECT_EQ(Write(fs, "one", "1", "\\\\E:"), 0u); // the other drive has its own room
    // Room the phone frees or fills beside the simulator counts at once.
    std::filesystem::remove(DriveDir("S1", "C") + "/six");
    EXPECT_EQ(Write(fs, "one", "1", "\\\\C:"), 0u);
    PutFile(DriveDir("S1", "C") + "/sub/five", "12345");
    EXPECT_EQ(Write(fs, "two", "12", "\\\\C:"), ECONA_MEMORY_FULL);

    // memory-full-at 2 refuses any write longer than 2 bytes, whatever the room left. The partial
    // form keeps the first 2 bytes on disk.
    SetFaults("S1", "memory-full-at 2\n");
    EXPECT_EQ(Write(fs, "big", "abcdef", "\\\\E:"), ECONA_MEMORY_FULL);
    EXPECT_FALSE(Exists(DriveDir("S1", "E") + "/big"));
    EXPECT_EQ(Write(fs, "ok", "ab", "\\\\E:"), 0u);
    SetFaults("S1", "memory-full-at 2 partial\n");
    EXPECT_EQ(Write(fs, "part", "abcdef", "\\\\E:"), ECONA_MEMORY_FULL);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "E") + "/part"), "ab");
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, FailRulesByCallNumberAndPath) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/keep.txt", "k");
    PutFile(DriveDir("S1", "C") + "/drop.txt", "d");
    // times=2 fails the first two calls only. The path rule matches keep.txt despite the case
    // difference. nth=2 fails just the second call, and without a code it yields ECONA_FAILED.
    SetFaults("S1", "fail CONAOpenFS times=2 code=0x80200000\n"
                    "fail CONADeleteFile path=*\\KEEP.txt code=0x80400005\n"
                    "fail CONACreateFolder nth=2\n");
    std::uint32_t media = 1, dev = 0;
    FSHANDLE fs = 0;
    EXPECT_EQ(api_.CONAOpenFS("S1", &media, &fs, &dev), ECONA_DEVICE_NOT_FOUND);
    EXPECT_EQ(api_.CONAOpenFS("S1", &media, &fs, &dev), ECONA_DEVICE_NOT_FOUND);
    ASSERT_EQ(api_.CONAOpenFS("S1", &media, &fs, &dev), 0u);
    EXPECT_EQ(api_.CONADeleteFile(fs, "keep.txt", "\\\\C:"), ECONA_FILE_NO_PERMISSION);
    EXPECT_EQ(api_.CONADeleteFile(fs, "drop.txt", "\\\\C:"), 0u);
    EXPECT_TRUE(Exists(DriveDir("S1", "C") + "/keep.txt"));
    EXPECT_EQ(api_.CONACreateFolder(fs, "one", "\\\\C:"), 0u);
    EXPECT_EQ(api_.CONACreateFolder(fs, "two", "\\\\C:"), ECONA_FAILED);
    EXPECT_EQ(api_.CONACreateFolder(fs, "three", "\\\\C:"), 0u);
    api_.CONACloseFS(fs);
}

// A stalled call waits and then does its work; the phone serves other
// calls meanwhile, so a test can end the caller between two calls. The
// call is noted beside the rules as its wait begins.
TEST_F(SimFileOps, StalledCallWaitsThenRunsWhileOthersGoOn) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/a.txt", "a");
    PutFile(DriveDir("S1", "C") + "/b.txt", "b");
    SetFaults("S1", "stall CONARenameFile path=*\\a.txt seconds=3\n");
    std::uint32_t media = 1, dev = 0;
    FSHANDLE fs = 0;
    ASSERT_EQ(api_.CONAOpenFS("S1", &media, &fs, &dev), 0u);
    std::atomic<bool> renamed{false};
    std::uint32_t result = 1;
    std::thread stalled([&] {
        // The rule matches only a.txt, so this rename waits 3 seconds before running.
        result = api_.CONARenameFile(fs, "a.txt", "c.txt", "\\\\C:");
        renamed = true;
    });
    // b.txt is not matched by the rule, so this rename completes while the other one waits.
    EXPECT_EQ(api_.CONARenameFile(fs, "b.txt", "d.txt", "\\\\C:"), 0u);
    const std::string noted = conasim::PhoneStalledPath("S1");
    // Polls every 2 ms, up to 5000 times, until the phone has noted the stalled call.
    for (int i = 0; i < 5000 && ReadHostFile(noted).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string line = ReadHostFile(noted);
    // The note is one line: the call name and a space first, and the path ending in a.txt.
    EXPECT_EQ(line.rfind("CONARenameFile ", 0), 0u) << line;
    EXPECT_NE(line.find("a.txt\n"), std::string::npos) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // While the note is read the stalled rename has not yet run, so a.txt is still in place.
    EXPECT_FALSE(renamed.load());
    EXPECT_TRUE(Exists(DriveDir("S1", "C") + "/a.txt"));
    stalled.join();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Exists(DriveDir("S1", "C") + "/c.txt"));
    EXPECT_FALSE(Exists(DriveDir("S1", "C") + "/a.txt"));
    api_.CONACloseFS(fs);
}

TEST_F(SimFileOps, DetachedPhonesAndUninitialisedApi) {
    MakePhone("S1");
    MakePhone("S2", "Away", 0, false);
    std::uint32_t media = 1, dev = 0;
    FSHANDLE fs = 0;
    EXPECT_EQ(api_.CONAOpenFS("S2", &media, &fs, &dev), ECONA_DEVICE_NOT_FOUND);
    EXPECT_EQ(api_.CONAOpenFS("nobody", &media, &fs, &dev), ECONA_DEVICE_NOT_FOUND);
    // A serial carrying a path part names no phone.
    EXPECT_EQ(api_.CONAOpenFS("../S1", &media, &fs, &dev), ECONA_DEVICE_NOT_FOUND);
    fs = OpenFs("S1");
    ASSERT_TRUE(conasim::SetAttached("S1", false));
    // Detaching a phone with an open handle turns later calls on that handle into
    // ECONA_CONNECTION_LOST.
    EXPECT_EQ(api_.CONACreateFolder(fs, "x", "\\\\C:"), ECONA_CONNECTION_LOST);
    EXPECT_EQ(api_.CONACloseFS(fs), 0u); // the handle is still given back
    EXPECT_EQ(api_.CONACloseFS(fs), ECONA_INVALID_HANDLE);

    ASSERT_TRUE(conasim::SetAttached("S1", true));
    EXPECT_EQ(api_.FSAPI_Terminate(0), 0u);
    EXPECT_EQ(api_.CONAOpenFS("S1", &media, &fs, &dev), ECONA_NOT_INITIALIZED);
    EXPECT_EQ(api_.FSAPI_Terminate(0), ECONA_NOT_INITIALIZED);
    // A version above CONA_FSAPI_VERSION is refused. Initialising with the supported version again
    // makes OpenFs work after the terminate.
    EXPECT_EQ(api_.FSAPI_Initialize(CONA_FSAPI_VERSION + 1, 0), ECONA_UNSUPPORTED_API_VERSION);
    EXPECT_EQ(api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0), 0u); // a restarted service
    fs = OpenFs("S1");
    EXPECT_EQ(api_.CONACloseFS(fs), 0u);
}

} // namespace
} // namespace kestrune::testing
