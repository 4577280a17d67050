// CONACopyFile between the PC and a simulated phone: overwrite rules,
// progress on another thread, cancel from inside the notification, and
// injected faults part-way through.
#include "platform/conapi/testing/SimFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kestrune::testing {
namespace {

constexpr std::uint32_t kDown = CONA_COPY_PHONE_TO_PC | CONA_COPY_OVERWRITE; // 0x12
constexpr std::uint32_t kUp = CONA_COPY_PC_TO_PHONE | CONA_COPY_OVERWRITE;   // 0x14

// Records each progress call with its thread. At a chosen byte count it can cancel the copy or
// unregister itself from inside the callback. The mutex guards the vectors because the calls
// arrive on another thread than the test's.
class Listener : public IFSAPINotify {
public:
    explicit Listener(ConaApi* api) : api_(api) {}
    std::uint32_t OnFileOperation(std::uint32_t, std::uint32_t, std::uint32_t transferred,
                                  std::uint32_t total) override {
        std::lock_guard<std::mutex> lock(mu);
        threads.push_back(std::this_thread::get_id());
        progress.emplace_back(transferred, total);
        // cancelAt 0 means never cancel. Otherwise the first report at or past it calls CONACancel
        // on the handle and also returns ECONA_CANCELLED.
        if (cancelAt && transferred >= cancelAt) {
            cancelResult = api_->CONACancel(fs);
            return ECONA_CANCELLED;
        }
        if (unregisterInside) {
            unregisterResult = api_->CONARegisterFSNotifyIF(fs, CONA_UNREGISTER, this);
            // The unregister happens once, in the first callback after the flag is set.
            unregisterInside = false;
        }
        return 0;
    }
    std::uint32_t Notify2(std::uint32_t) override { return 0; }
    std::uint32_t Notify3(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return 0;
    }

    std::mutex mu;
    FSHANDLE fs = 0;
    std::uint32_t cancelAt = 0;
    // 0xFFFFFFFF marks a result no callback has written yet.
    std::uint32_t cancelResult = 0xFFFFFFFF;
    bool unregisterInside = false;
    std::uint32_t unregisterResult = 0xFFFFFFFF;
    std::vector<std::thread::id> threads;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;

private:
    ConaApi* api_;
};

class SimCopy : public SimTest {
protected:
    std::uint32_t Copy(FSHANDLE fs, std::uint32_t options, const char* name,
                       const std::string& source, const std::string& target) {
        // A null name is passed through as a null pointer, so the API's own handling of a missing
        // name is exercised.
        if (!name)
            return api_.CONACopyFile(fs, options, nullptr, source, target);
        const std::string n = name;
        return api_.CONACopyFile(fs, options, &n, source, target);
    }
    std::string Bytes(std::size_t n) {
        // Letters repeat a to z by position, so Bytes(k) is always the first k bytes of any longer
        // Bytes(n); the partial-disconnect check relies on this.
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>('a' + i % 26);
        return s;
    }
};

TEST_F(SimCopy, DownloadAndUploadWithTheirTargetForms) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "E") + "/Images/Pic.jpg", "picture");
    PutFile(PcDir() + "/up.txt", "upload");
    const FSHANDLE fs = OpenFs("S1");
    // The download target names the file itself, or a PC folder.
    EXPECT_EQ(Copy(fs, kDown, "pic.JPG", "\\\\\\E:\\Images", PcDir() + "/local.jpg"), 0u);
    // The lookup ignored case in pic.JPG and accepted the extra leading backslash, and the PC file
    // gets exactly the target path's name.
    EXPECT_EQ(ReadHostFile(PcDir() + "/local.jpg"), "picture");
    // With a folder as target, the file keeps the phone's spelling, Pic.jpg.
    EXPECT_EQ(Copy(fs, kDown, "Pic.jpg", "\\\\E:\\Images", PcDir()), 0u);
    EXPECT_EQ(ReadHostFile(PcDir() + "/Pic.jpg"), "picture");
    // Upload under the PC file's own name, or a given one.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/up.txt", "\\\\\\C:"), 0u);
    EXPECT_EQ(Copy(fs, kUp, "renamed.txt", PcDir() + "/up.txt", "\\\\C:"), 0u);
    // The nameless upload took up.txt, the PC file's own name.
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/up.txt"), "upload");
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/renamed.txt"), "upload");

    // Without the overwrite bit an existing target is refused and kept.
    PutFile(PcDir() + "/up.txt", "changed");
    // Plain CONA_COPY_PC_TO_PHONE lacks the overwrite bit, so both directions below refuse their
    // existing targets.
    EXPECT_EQ(Copy(fs, CONA_COPY_PC_TO_PHONE, nullptr, PcDir() + "/up.txt", "\\\\C:"),
              ECONA_FILE_ALREADY_EXIST);
    EXPECT_EQ(Copy(fs, CONA_COPY_PHONE_TO_PC, "Pic.jpg", "\\\\E:\\Images", PcDir() + "/up.txt"),
              ECONA_FILE_ALREADY_EXIST);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/up.txt"), "upload");
    EXPECT_EQ(ReadHostFile(PcDir() + "/up.txt"), "changed");
    // The drive letter matches in either case, and with overwrite the phone file is replaced.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/up.txt", "\\\\c:"), 0u);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/up.txt"), "changed");

    // Refused arguments.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/none", "\\\\C:"), ECONA_FILE_NOT_FOUND);
    // The root holds only drives, so copying into it is a permission refusal, while a single
    // backslash is not a valid path at all.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/up.txt", "\\\\"), ECONA_FOLDER_NO_PERMISSION);
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/up.txt", "\\"), ECONA_FOLDER_NAME_INVALID);
    EXPECT_EQ(Copy(fs, kUp, "..", PcDir() + "/up.txt", "\\\\C:"), ECONA_FILE_NAME_INVALID);
    EXPECT_EQ(Copy(fs, kDown, "..", "\\\\E:\\Images", PcDir()), ECONA_FILE_NAME_INVALID);
    // A download needs a file name, so null is ECONA_INVALID_POINTER.
    EXPECT_EQ(Copy(fs, kDown, nullptr, "\\\\E:\\Images", PcDir()), ECONA_INVALID_POINTER);
    // The PC side must be an absolute path.
    EXPECT_EQ(Copy(fs, kDown, "Pic.jpg", "\\\\E:\\Images", "relative.jpg"),
              ECONA_INVALID_PARAMETER);
    // 0x16 is kDown | kUp, both directions at once, which is refused.
    EXPECT_EQ(Copy(fs, 0x16, nullptr, PcDir() + "/up.txt", "\\\\C:"), ECONA_INVALID_PARAMETER);
    api_.CONACloseFS(fs);
}

TEST_F(SimCopy, ProgressReachesTheListenerOnAnotherThread) {
    MakePhone("S1");
    const std::string content = Bytes(200000);
    PutFile(DriveDir("S1", "C") + "/big.bin", content);
    const FSHANDLE fs = OpenFs("S1");
    Listener listener(&api_);
    listener.fs = fs;
    ASSERT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_REGISTER, &listener), 0u);
    // A second registration of the same listener on the handle is refused.
    EXPECT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_REGISTER, &listener),
              ECONA_REGISTER_ALREADY_DONE);
    ASSERT_EQ(Copy(fs, kDown, "big.bin", "\\\\C:", PcDir() + "/big.bin"), 0u);
    EXPECT_EQ(ReadHostFile(PcDir() + "/big.bin"), content);
    ASSERT_FALSE(listener.progress.empty());
    // The last report carries the whole size, and each report has moved further than the one
    // before it.
    EXPECT_EQ(listener.progress.back(), std::make_pair(200000u, 200000u));
    for (std::size_t i = 1; i < listener.progress.size(); ++i)
        EXPECT_GT(listener.progress[i].first, listener.progress[i - 1].first);
    // No report came on the test's own thread.
    for (const auto& id : listener.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // The simulator counts the registration it holds, and TearDown later expects it given back.
    EXPECT_EQ(Counters().fsListeners, 1u);
    EXPECT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_UNREGISTER, &listener), 0u);
    // Unregistering a listener that is no longer registered is an invalid parameter.
    EXPECT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_UNREGISTER, &listener), ECONA_INVALID_PARAMETER);

    // An empty file still reports once; no-progress reports never.
    PutFile(DriveDir("S1", "C") + "/empty", "");
    listener.progress.clear();
    // The listener stays registered from here until the callback removes itself further down.
    ASSERT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_REGISTER, &listener), 0u);
    ASSERT_EQ(Copy(fs, kDown, "empty", "\\\\C:", PcDir() + "/empty"), 0u);
    // An empty file reports once, with 0 of 0 bytes.
    EXPECT_EQ(listener.progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
    SetFaults("S1", "no-progress\n");
    listener.progress.clear();
    ASSERT_EQ(Copy(fs, kDown, "big.bin", "\\\\C:", PcDir() + "/big2.bin"), 0u);
    // no-progress suppresses every report, yet the copy still succeeds.
    EXPECT_TRUE(listener.progress.empty());
    // Unregistering from inside the notification does not wait for itself.
    SetFaults("S1", "");
    listener.unregisterInside = true;
    ASSERT_EQ(Copy(fs, kDown, "big.bin", "\\\\C:", PcDir() + "/big3.bin"), 0u);
    EXPECT_EQ(listener.unregisterResult, 0u);
    EXPECT_EQ(listener.progress.size(), 1u); // nothing after it left
    api_.CONACloseFS(fs);
}

TEST_F(SimCopy, CancelFromInsideTheNotificationStopsTheCopy) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/big.bin", Bytes(300000));
    PutFile(PcDir() + "/big.bin", "the local copy");
    const FSHANDLE fs = OpenFs("S1");
    // With no copy running, cancel has nothing to stop.
    EXPECT_EQ(api_.CONACancel(fs), ECONA_NOTHING_TO_CANCEL);
    Listener listener(&api_);
    listener.fs = fs;
    // The first report at or past 65536 bytes cancels.
    listener.cancelAt = 65536;
    ASSERT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_REGISTER, &listener), 0u);
    EXPECT_EQ(Copy(fs, kDown, "big.bin", "\\\\C:", PcDir() + "/big.bin"), ECONA_CANCELLED);
    // CONACancel itself succeeds when called from within the callback.
    EXPECT_EQ(listener.cancelResult, 0u);
    EXPECT_EQ(ReadHostFile(PcDir() + "/big.bin"), "the local copy"); // untouched
    // A cancel in the very last notification still cancels.
    listener.cancelAt = 300000;
    // The PC file now holds only the 14 bytes written above, far below 300000.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/big.bin", "\\\\E:"), 0u); // small: no cancel
    PutFile(PcDir() + "/exact.bin", Bytes(300000));
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/exact.bin", "\\\\E:"), ECONA_CANCELLED);
    // A cancelled upload leaves no file behind.
    EXPECT_FALSE(Exists(DriveDir("S1", "E") + "/exact.bin"));
    // A phone that ignores cancel finishes the copy.
    SetFaults("S1", "ignore-cancel\n");
    listener.cancelAt = 1;
    // With ignore-cancel, every callback still cancels and returns ECONA_CANCELLED, and the copy
    // completes anyway.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/exact.bin", "\\\\E:"), 0u);
    EXPECT_EQ(listener.cancelResult, 0u);
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "E") + "/exact.bin"), Bytes(300000));
    EXPECT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_UNREGISTER, &listener), 0u);
    api_.CONACloseFS(fs);
}

TEST_F(SimCopy, DisconnectAtByteKDetachesThePhone) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/old.bin", "phone copy");
    PutFile(PcDir() + "/old.bin", Bytes(100000));
    SetFaults("S1", "disconnect-at 70000\n");
    const FSHANDLE fs = OpenFs("S1");
    // The upload drops after 70000 of its 100000 bytes.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/old.bin", "\\\\C:"), ECONA_CONNECTION_LOST);
    // The fault detaches the phone itself, not just this copy.
    EXPECT_FALSE(conasim::IsAttached("S1"));
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/old.bin"), "phone copy");
    // The handle stays open, but each call on it reports the lost connection, and closing it still
    // succeeds.
    EXPECT_EQ(api_.CONACreateFolder(fs, "x", "\\\\C:"), ECONA_CONNECTION_LOST);
    EXPECT_EQ(api_.CONACloseFS(fs), 0u);

    // With "partial" the bytes up to k stay as the phone's file.
    ASSERT_TRUE(conasim::SetAttached("S1", true));
    // The phone is reattached first because the fault left it detached, then the rule is rewritten
    // with partial.
    SetFaults("S1", "disconnect-at 70000 partial\n");
    const FSHANDLE fs2 = OpenFs("S1");
    EXPECT_EQ(Copy(fs2, kUp, nullptr, PcDir() + "/old.bin", "\\\\C:"), ECONA_CONNECTION_LOST);
    // Bytes(70000) is the first 70000 bytes of the upload, which replaced the old phone file.
    EXPECT_EQ(ReadHostFile(DriveDir("S1", "C") + "/old.bin"), Bytes(70000));
    EXPECT_EQ(api_.CONACloseFS(fs2), 0u);

    // Downloads stop the same way and leave the PC file alone.
    ASSERT_TRUE(conasim::SetAttached("S1", true));
    SetFaults("S1", "disconnect-at 10\n");
    PutFile(PcDir() + "/local.bin", "mine");
    const FSHANDLE fs3 = OpenFs("S1");
    // disconnect-at counts download bytes too, and here the download stops after 10.
    EXPECT_EQ(Copy(fs3, kDown, "old.bin", "\\\\C:", PcDir() + "/local.bin"), ECONA_CONNECTION_LOST);
    EXPECT_EQ(ReadHostFile(PcDir() + "/local.bin"), "mine");
    EXPECT_EQ(api_.CONACloseFS(fs3), 0u);
}

TEST_F(SimCopy, UploadsMeetCapacityAndMemoryFull) {
    // Each drive holds 100000 bytes.
    MakePhone("S1", "Small", 100000);
    PutFile(DriveDir("S1", "C") + "/have.bin", Bytes(60000));
    PutFile(PcDir() + "/have.bin", Bytes(90000));
    PutFile(PcDir() + "/new.bin", Bytes(50000));
    const FSHANDLE fs = OpenFs("S1");
    // Replacing counts the old file's room as free again.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/have.bin", "\\\\C:"), 0u);
    // The replacement fit because the old 60000 bytes counted as free: 100000 − 60000 + 60000 ≥
    // 90000. The new 50000 bytes do not fit in the 10000 that remain.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/new.bin", "\\\\C:"), ECONA_MEMORY_FULL);
    EXPECT_FALSE(Exists(DriveDir("S1", "C") + "/new.bin"));
    SetFaults("S1", "memory-full-at 1000\n");
    // E: is empty, yet the memory-full rule refuses the 50000-byte upload and leaves no file.
    EXPECT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/new.bin", "\\\\E:"), ECONA_MEMORY_FULL);
    EXPECT_FALSE(Exists(DriveDir("S1", "E") + "/new.bin"));
    // Memory full is a phone fault: downloads are not touched by it.
    EXPECT_EQ(Copy(fs, kDown, "have.bin", "\\\\C:", PcDir() + "/back.bin"), 0u);
    // SetFaults replaces the memory-full rule. The rule's hex code comes back unchanged, here
    // ECONA_FILE_BUSY.
    SetFaults("S1", "fail CONACopyFile path=*\\have.bin code=0x80400007\n");
    EXPECT_EQ(Copy(fs, kDown, "have.bin", "\\\\C:", PcDir() + "/again.bin"), ECONA_FILE_BUSY);
    api_.CONACloseFS(fs);
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// Every copy of one phone, over any handle, moves its bytes on the same
// long-lived thread of that phone; another phone has its own.
TEST_F(SimCopy, OneTransferThreadPerPhone) {
    MakePhone("S1");
    MakePhone("S2");
    PutFile(DriveDir("S1", "C") + "/a.bin", Bytes(100000));
    PutFile(DriveDir("S2", "C") + "/b.bin", Bytes(100000));
    std::vector<std::thread::id> seen;
    // S1 twice, each time with a fresh handle and listener, then S2.
    for (const char* serial : {"S1", "S1", "S2"}) {
        const FSHANDLE fs = OpenFs(serial);
        Listener listener(&api_);
        listener.fs = fs;
        ASSERT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_REGISTER, &listener), 0u);
        const bool first = std::string(serial) == "S1";
        // Target names S10, S11 and S22, built from seen.size(), keep the three downloads apart.
        ASSERT_EQ(Copy(fs, kDown, first ? "a.bin" : "b.bin",
                       "\\\\C:", PcDir() + "/" + serial + std::to_string(seen.size())),
                  0u);
        ASSERT_EQ(api_.CONARegisterFSNotifyIF(fs, CONA_UNREGISTER, &listener), 0u);
        ASSERT_FALSE(listener.threads.empty());
        // All reports of one copy come from one thread.
        for (const auto& id : listener.threads)
            EXPECT_EQ(id, listener.threads.front());
        seen.push_back(listener.threads.front());
        api_.CONACloseFS(fs);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_NE(seen[0], std::this_thread::get_id());
}

// A copy gives the new file the source's time: the phone's time as the
// phone lists it on the PC, the PC file's time on the phone.
TEST_F(SimCopy, CopiesKeepTheSourceTime) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/old.txt", "old");
    PutFile(PcDir() + "/up.txt", "up");
    // Each pair sets both access and modification time, and the PC pair carries 500 nanoseconds.
    const struct timespec phoneTime[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    const struct timespec pcTime[2] = {{1'100'000'001, 500}, {1'100'000'001, 500}};
    ::utimensat(AT_FDCWD, (DriveDir("S1", "C") + "/old.txt").c_str(), phoneTime, 0);
    ::utimensat(AT_FDCWD, (PcDir() + "/up.txt").c_str(), pcTime, 0);
    const FSHANDLE fs = OpenFs("S1");
    ASSERT_EQ(Copy(fs, kDown, "old.txt", "\\\\C:", PcDir() + "/old.txt"), 0u);
    ASSERT_EQ(Copy(fs, kUp, nullptr, PcDir() + "/up.txt", "\\\\C:"), 0u);
    api_.CONACloseFS(fs);
    struct stat st {};
    ASSERT_EQ(::stat((PcDir() + "/old.txt").c_str(), &st), 0);
    // Only whole seconds are compared for the download.
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    ASSERT_EQ(::stat((DriveDir("S1", "C") + "/up.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'001);
    // The upload keeps the nanoseconds as well.
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

// The phone's files are read once, yet a change made just before a call is
// what that call sees: fault rules, the attached marker, device.ini.
TEST_F(SimCopy, ChangesOfThePhonesFilesAreSeenAtTheNextCall) {
    MakePhone("S1");
    PutFile(DriveDir("S1", "C") + "/a.txt", "a");
    const FSHANDLE fs = OpenFs("S1");
    for (int round = 0; round < 20; ++round) {
        // Odd rounds install a fail rule for CONAGetFileInfo and even rounds clear it, so each
        // call must see the rules as they are at that moment.
        SetFaults("S1", round % 2 ? "fail CONAGetFileInfo code=0x80300001\n" : "");
        ConaFileInfo info;
        const std::uint32_t r = api_.CONAGetFileInfo(fs, "a.txt", &info, "\\\\C:");
        EXPECT_EQ(r, round % 2 ? 0x80300001u : 0u) << round;
        // The info structure is freed only when the call filled it.
        if (r == 0)
            api_.CONAFreeFileInfoStructure(&info);
    }
    SetFaults("S1", "");
    ASSERT_TRUE(conasim::SetAttached("S1", false));
    // Clearing the attached marker makes the next call on the open handle fail.
    EXPECT_EQ(api_.CONASetCurrentFolder(fs, "\\\\C:"), ECONA_CONNECTION_LOST);
    ASSERT_TRUE(conasim::SetAttached("S1", true));
    EXPECT_EQ(api_.CONASetCurrentFolder(fs, "\\\\C:"), 0u);
    conasim::DeviceConfig config = *conasim::ReadDevice("S1");
    config.drives.erase(config.drives.begin()); // C: goes
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(config, &error)) << error;
    // The next call reads the rewritten device.ini and no longer finds the C: folder.
    EXPECT_EQ(api_.CONASetCurrentFolder(fs, "\\\\C:"), ECONA_FOLDER_NOT_FOUND);
    api_.CONACloseFS(fs);
}

} // namespace
} // namespace kestrune::testing
