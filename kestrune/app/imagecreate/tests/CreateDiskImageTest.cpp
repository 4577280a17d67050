// Making the drive image: sizes, the question about an existing image, zero
// fill and format with progress, cancel and failures.
#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/CCreateDiskImageDlg.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/imagecreate/ImageSize.h"

#include "kestrune/core/progress/IProgressWindow.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/testing/FakeFileDisk.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/Registry.h"
#include "platform/win/MessageBox.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune {
namespace {

// Index 0 of the offered sizes, which SetUp stores: 100 × 1,024,000 bytes, or 100,000 blocks of
// 1024 bytes.
constexpr ULONGLONG k100Mb = 102400000ULL;

// What one progress window was told; the test may cancel it as a user would.
struct WindowLog {
    // Each ScriptedWindow method takes this lock before touching the fields below; the tests read
    // the fields only after CreateDiskImage has returned.
    std::mutex mutex;
    std::string title;
    std::vector<std::string> lines2; // every text of line 2, in order
    std::string line1;
    // Tells the phases apart in the tests: 100 for the format alone, 3125 once a zero fill of 100
    // Mb ran (102,400,000 / 32,768 = 3125).
    std::uint64_t maxTotal = 0;
    std::uint64_t lastDone = 0;
    std::uint64_t lastTotal = 0;
    bool started = false;
    bool stopped = false;
    // Asked on each SetProgress; once it returns true, cancelled stays set and HasUserCancelled
    // reports it from then on.
    std::function<bool(std::uint64_t done, std::uint64_t total)> cancelWhen;
    // Runs when the window is started, so a test can act at that moment, for example by locking
    // the image.
    std::function<void()> onStart;
    bool cancelled = false;
};

// A progress window that writes everything it is told into a shared WindowLog; the test keeps its
// own pointer to the log, so the log outlives the window.
class ScriptedWindow : public IProgressWindow {
public:
    explicit ScriptedWindow(std::shared_ptr<WindowLog> log) : log_(std::move(log)) {}
    void SetAnimation(ProgressAnimation) override {}
    void Start(bool) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(log_->mutex);
            log_->started = true;
            // The hook is copied under the lock and called after it is released, so a hook that
            // calls back into the window does not block on the lock.
            hook = log_->onStart;
        }
        if (hook)
            hook();
    }
    void SetTitle(std::string_view title) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->title = title;
    }
    void SetLine(int line, std::string_view text, bool) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        if (line == 1)
            log_->line1 = text;
        if (line == 2)
            log_->lines2.emplace_back(text);
    }
    void SetProgress(std::uint64_t done, std::uint64_t total) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->lastDone = done;
        log_->lastTotal = total;
        log_->maxTotal = std::max(log_->maxTotal, total);
        if (log_->cancelWhen && log_->cancelWhen(done, total))
            log_->cancelled = true;
    }
    void Stop() override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->stopped = true;
    }
    bool HasUserCancelled() const noexcept override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        return log_->cancelled;
    }

private:
    std::shared_ptr<WindowLog> log_;
};

struct Box {
    std::string caption;
    std::string text;
    DWORD style;
};

class CreateDiskImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each window the creation asks for gets a fresh log in windows; prepareWindow may script
        // that log before the window is handed out.
        SetProgressWindowFactory([this]() -> std::unique_ptr<IProgressWindow> {
            windows.push_back(std::make_shared<WindowLog>());
            if (prepareWindow)
                prepareWindow(*windows.back());
            return std::make_unique<ScriptedWindow>(windows.back());
        });
        // Records every box and answers it with the current answer, which is IDCANCEL unless a
        // test changes it.
        SetImageMessageBoxHandler([this](const std::string& c, const std::string& t, DWORD s) {
            boxes.push_back({c, t, s});
            return answer;
        });
        image = root.MakeDir("data") + "/drive.img";
        props().SetImage(image);
        props().SetImageSize(0);
    }
    // Both handlers capture this, so they are cleared before the fixture is destroyed.
    void TearDown() override {
        SetImageMessageBoxHandler({});
        SetProgressWindowFactory({});
    }
    static CSystemProperties& props() { return CSystemProperties::Instance(); }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A file that cannot be stat'ed reads as size 0.
    static ULONGLONG FileSize(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
    }
    static bool Exists(const std::string& path) {
        struct stat st {};
        // lstat, so a link with no target still counts as existing.
        return ::lstat(path.c_str(), &st) == 0;
    }
    // Blocks count and magic of the ext2 superblock at byte 1024.
    static std::pair<std::uint32_t, std::uint16_t> Superblock(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        unsigned char sb[1024] = {};
        in.seekg(1024);
        in.read(reinterpret_cast<char*>(sb), sizeof sb);
        // The ext2 fields are little-endian, so the bytes are joined low byte first; byte 7 is
        // widened before the 24-bit shift.
        const std::uint32_t blocks =
            sb[4] | (sb[5] << 8) | (sb[6] << 16) | (static_cast<std::uint32_t>(sb[7]) << 24);
        return {blocks, static_cast<std::uint16_t>(sb[56] | (sb[57] << 8))};
    }

    paths::testing::TempRoot root;
    testing::FakeFileDisk disk;
    std::string image;
    std::vector<std::shared_ptr<WindowLog>> windows;
    std::function<void(WindowLog&)> prepareWindow;
    std::vector<Box> boxes;
    // The default answer, so an unplanned question never lets an image be replaced.
    int answer = IDCANCEL;
};

TEST(ImageSizeTest, SettingIndexGivesCountAndUnit) {
    paths::testing::TempRoot root;
    struct Case {
        DWORD index;
        int count;
        int unit;
        ULONGLONG bytes;
    };
    const Case cases[] = {
        {0, 100, 2, 102400000ULL}, {1, 300, 2, 307200000ULL}, {2, 500, 2, 512000000ULL},
        {3, 1, 3, 1024000000ULL},  {4, 2, 3, 2048000000ULL},  {5, 4, 3, 4096000000ULL},
        {6, 300, 2, 307200000ULL}, {7, 300, 2, 307200000ULL},
    };
    for (const Case& c : cases) {
        CSystemProperties::Instance().SetImageSize(c.index);
        int count = 0, unit = 0;
        GetImageSizeSetting(count, unit, HKEY_CURRENT_USER);
        EXPECT_EQ(count, c.count) << c.index;
        EXPECT_EQ(unit, c.unit) << c.index;
        EXPECT_EQ(ImageSizeBytes(count, unit), c.bytes) << c.index;
        // Every offered size is a multiple of 32,768 bytes.
        EXPECT_EQ(ImageSizeBytes(count, unit) % 32768, 0u);
    }
    // Unreadable under the chosen root: 300 Mb.
    int count = 0, unit = 0;
    // Only HKEY_CURRENT_USER was written, so this read fails and the 300 Mb default applies.
    GetImageSizeSetting(count, unit, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(ImageSizeBytes(count, unit), 307200000ULL);
}

TEST(ImageSizeTest, ScaledTextOfAnExistingFile) {
    EXPECT_EQ(ScaledSizeText(0), "0byte");
    EXPECT_EQ(ScaledSizeText(1000), "1000byte");
    EXPECT_EQ(ScaledSizeText(307200000ULL), "300Mb");
    EXPECT_EQ(ScaledSizeText(1024000000ULL), "1000Mb");
    EXPECT_EQ(ScaledSizeText(4096000000ULL), "4Gb");
    // ~0ULL is about 18.01 × 1,024,000,000,000,000,000; the loop stops at Eb, and the division
    // truncates to 18.
    EXPECT_EQ(ScaledSizeText(~0ULL), "18Eb");
}

TEST_F(CreateDiskImageTest, NewImageIsSizedAndFormattedAfterTheOldDriveIsUnmounted) {
    props().SetDrive("K");
    ASSERT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);

    EXPECT_EQ(FileSize(image), k100Mb);
    // 102,400,000 / 1024 = 100,000 blocks; 0xEF53 is the ext2 magic.
    EXPECT_EQ(Superblock(image), std::make_pair(std::uint32_t{100000}, std::uint16_t{0xEF53}));
    ASSERT_FALSE(disk.Calls().empty());
    // The very first driver call is the unmount, made before the image is formatted.
    EXPECT_EQ(disk.Calls()[0].Code, IOCTL_FILE_DISK_UNMOUNT);
    EXPECT_EQ(disk.Calls()[0].Input, (std::vector<std::uint8_t>{10, 0, 0, 0}));

    ASSERT_EQ(windows.size(), 1u);
    const WindowLog& w = *windows[0];
    EXPECT_EQ(w.title, "Setup - Kestrune Vardemi");
    EXPECT_EQ(w.line1, "Kestrune Drive will be generated...");
    EXPECT_EQ(w.lines2, std::vector<std::string>{"Formatting your Kestrune Drive image"});
    EXPECT_EQ(w.maxTotal, 100u); // no zero fill for a new file
    EXPECT_EQ(w.lastDone, 92u);
    EXPECT_TRUE(w.stopped);
    EXPECT_TRUE(boxes.empty());
    // No dialog is left registered once the run ends.
    EXPECT_EQ(CurrentDiskImageDialog(), nullptr);
}

TEST_F(CreateDiskImageTest, SizeIsReadUnderTheGivenRoot) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, CSystemProperties::kKey, 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // HKEY_LOCAL_MACHINE holds index 0 (100 Mb), and HKEY_CURRENT_USER gets index 5 (4 Gb), so a
    // 100 Mb file shows that the size was read under the root that was passed.
    const DWORD index = 0;
    RegSetValueEx(key, "ImageSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index),
                  sizeof index);
    RegCloseKey(key);
    props().SetImageSize(5);
    ASSERT_EQ(CreateDiskImage(HKEY_LOCAL_MACHINE), kCreateDiskImageDone);
    EXPECT_EQ(FileSize(image), k100Mb);
}

TEST_F(CreateDiskImageTest, ExistingImageIsKeptOnYesAndOnCancel) {
    WriteFile(image, "old drive");
    answer = IDYES;
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Setup - Kestrune Vardemi");
    // "9byte" is the length of "old drive" through ScaledSizeText; "100Mb" is the size that would
    // be made.
    EXPECT_EQ(boxes[0].text,
              "There is an existing Kestrune Drive (9byte).\n\nDo you want to use this drive "
              "furthermore, please press Yes.\n\nPlease press No to create a new drive (100Mb).");
    EXPECT_EQ(boxes[0].style, MB_TOPMOST | MB_ICONWARNING | MB_YESNOCANCEL);

    answer = IDCANCEL;
    // Cancel leaves the old file untouched and opens no progress window.
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageCancelled);
    EXPECT_EQ(ReadFile(image), "old drive");
    EXPECT_TRUE(windows.empty());
}

TEST_F(CreateDiskImageTest, NoReplacesTheImageWithZerosThenFormats) {
    // 5000 bytes of 'x', so the later zero check shows that the old content was overwritten.
    WriteFile(image, std::string(5000, 'x'));
    answer = IDNO;
    ASSERT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);

    EXPECT_EQ(FileSize(image), k100Mb);
    EXPECT_EQ(Superblock(image).second, 0xEF53);
    std::ifstream in(image, std::ios::binary);
    std::string head(1024, '?');
    in.read(head.data(), 1024);
    EXPECT_EQ(head, std::string(1024, '\0')); // the boot block was zero filled
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->lines2,
              (std::vector<std::string>{"Part 1 of 2: Creating your Kestrune Drive image",
                                        "Part 2 of 2: Formatting your Kestrune Drive image"}));
    // 3125 here, against 100 for a new file, shows that the zero-fill phase ran.
    EXPECT_EQ(windows[0]->maxTotal, 3125u);
    EXPECT_TRUE(windows[0]->stopped);
}

TEST_F(CreateDiskImageTest, CancelLeavesNoImageInEitherPhase) {
    struct Case {
        const char* name;
        bool existing;
        std::function<bool(std::uint64_t, std::uint64_t)> when;
    };
    const Case cases[] = {
        {"during the zero fill", true,
         [](std::uint64_t done, std::uint64_t total) { return total == 3125 && done >= 10; }},
        {"during the format", false,
         [](std::uint64_t done, std::uint64_t total) { return total == 100 && done >= 7; }},
        {"at the start of the format", true,
         [](std::uint64_t, std::uint64_t total) { return total == 100; }},
    };
    for (const Case& c : cases) {
        windows.clear();
        if (c.existing)
            WriteFile(image, "old drive");
        answer = IDNO;
        // c is captured by reference; this is valid because the window is made during
        // CreateDiskImage in the same iteration.
        prepareWindow = [&](WindowLog& w) { w.cancelWhen = c.when; };
        EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageCancelled) << c.name;
        EXPECT_FALSE(Exists(image)) << c.name;
        ASSERT_EQ(windows.size(), 1u) << c.name;
        EXPECT_TRUE(windows[0]->stopped) << c.name;
        EXPECT_EQ(CurrentDiskImageDialog(), nullptr) << c.name;
    }
    // Only the first and third cases find an existing image, so exactly two questions are asked,
    // each answered No, and no error box appears.
    EXPECT_TRUE(boxes.size() == 2u); // the two questions, no error
}

TEST_F(CreateDiskImageTest, AnAttachedImageIsNeverReplaced) {
    WriteFile(image, "old drive");
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The lock holds during the whole call; the No answer must end in failure with the old content
    // kept, and the second box must give the sharing error.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // as the virtual-disk driver holds it
    answer = IDNO;
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageFailed);
    ::close(fd);
    EXPECT_EQ(ReadFile(image), "old drive");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text,
              "The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(boxes[1].style, MB_ICONERROR);
}

TEST_F(CreateDiskImageTest, AFolderNamedAsImageIsNeverDeleted) {
    ::unlink(image.c_str());
    // A directory with a file in it stands at the image path; after No, the creation must fail
    // without removing it.
    ASSERT_EQ(::mkdir(image.c_str(), 0700), 0);
    WriteFile(image + "/keep.txt", "mine");
    answer = IDNO;
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageFailed);
    EXPECT_EQ(ReadFile(image + "/keep.txt"), "mine");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "The directory name is invalid.");
}

TEST_F(CreateDiskImageTest, FailuresBeforeTheFileExistsShowWhy) {
    // The parent folder is missing, so there is no file to ask about: one error box and no window.
    props().SetImage(root.path() + "/missing/drive.img");
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageFailed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The system cannot find the file specified.");
    EXPECT_TRUE(windows.empty());
}

// Without an Image setting (none, or an empty one) the image is made in the
// user's data folder, which is made first when missing, for the user alone.
TEST_F(CreateDiskImageTest, WithoutAnImageSettingTheImageIsMadeInTheDataFolder) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty Image" : "no Image");
        // The data folder is removed on each round, so its creation and 0700 mode are checked both
        // with no Image value and with an empty one.
        std::filesystem::remove_all(root.path() + "/data");
        RegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, CSystemProperties::kKey, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        if (empty)
            props().SetImage("");
        else
            key.DeleteValue("Image");
        ASSERT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(FileSize(root.path() + "/data/drive.img"), k100Mb);
        EXPECT_EQ(Superblock(root.path() + "/data/drive.img").second, 0xEF53);
        struct stat st {};
        ASSERT_EQ(::stat((root.path() + "/data").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(CreateDiskImageTest, AFailedFormatIsShownAndTheFileStays) {
    // Someone takes the image between sizing and format.
    int holder = -1;
    // onStart fires when the progress window starts; the lock taken then makes the format fail
    // while the sized file remains.
    prepareWindow = [&](WindowLog& w) {
        w.onStart = [&] {
            holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
            ::flock(holder, LOCK_EX);
        };
    };
    EXPECT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageFailed);
    ::close(holder);
    EXPECT_EQ(FileSize(image), k100Mb);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The process cannot access the file because it is being used by another process.");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->stopped);
}

TEST_F(CreateDiskImageTest, NtPrefixIsDroppedForFileCallsAndKeptForTheFormatter) {
    // Files are created through the path without the prefix, and the format still succeeds on the
    // same file.
    props().SetImage("\\??\\" + image);
    ASSERT_EQ(CreateDiskImage(HKEY_CURRENT_USER), kCreateDiskImageDone);
    EXPECT_EQ(Superblock(image).second, 0xEF53);
}

TEST(CreateDiskImageDlgTest, CancelledDialogStaysCancelledAndItsBarStops) {
    CCreateDiskImageDlg dialog("first", "second");
    EXPECT_STREQ(dialog.GetClassName(), "CCreateDiskImageDlg");
    dialog.Show();
    dialog.SetRange(0, 10);
    dialog.Step();
    dialog.Step();
    EXPECT_FALSE(dialog.IsCancelled());
    // Once cancelled, later SetRange and SetPos calls do not clear the cancel.
    dialog.OnCloseCmd(IDCANCEL);
    EXPECT_TRUE(dialog.IsCancelled());
    dialog.SetRange(0, 100);
    dialog.SetPos(50);
    EXPECT_TRUE(dialog.IsCancelled());
    SetCurrentDiskImageDialog(&dialog);
    // FormatCancelledCallback reports the cancel of the registered dialog, and false when no
    // dialog is registered.
    EXPECT_TRUE(FormatCancelledCallback());
    SetCurrentDiskImageDialog(nullptr);
    EXPECT_FALSE(FormatCancelledCallback());
}

} // namespace
} // namespace kestrune
