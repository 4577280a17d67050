/*
 * Tests for the path helpers. FullPath turns drive-letter and native paths into one absolute,
 * collapsed form, and refuses forms with no full path or results over kMaxFullPathUnits.
 * JoinLocalPath joins a base and a name. MapLocalPath turns a drive-letter path into a native path
 * in a chosen view, using drive letters the fixture defines with DefineDosDevice before each test,
 * and LocalItemAt says what such a path names. The default view is process-wide state, so the one
 * test that changes it sets it back.
 */
#include "platform/paths/LocalPath.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {
namespace {

// Gives "" when getcwd fails, including when the directory does not fit the 4096-byte buffer; the
// relative case below builds its expected value from this.
std::string Cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(FullPath, CollapsesAndKeepsTheForm) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"X:\\a\\b", "X:\\a\\b"},
        {"X:/a/b", "X:\\a\\b"},
        {"X:\\a\\..\\b", "X:\\b"},
        {"X:\\..\\..\\b", "X:\\b"},
        {"X:\\a\\.\\.\\b\\..", "X:\\a"},
        {"X:", "X:\\"},
        {"X:\\", "X:\\"},
        {"X:\\.", "X:\\"},
        {"X:\\data\\", "X:\\data\\"},
        {"X:\\data\\*.txt", "X:\\data\\*.txt"},
        {"X:\\a\\\\b", "X:\\a\\b"},
        {"\\\\?\\X:\\a", "X:\\a"},
        {"\\??\\C:\\img\\k.img", "C:\\img\\k.img"},
        {"/home/u/../v/./w", "/home/v/w"},
        {"/../..", "/"},
        {"/a/b/", "/a/b/"},
        {"/a\\b", "/a\\b"}, // "\" is an ordinary character in a native name
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(FullPath(c.in, out)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::string out;
    ASSERT_TRUE(FullPath("rel/x", out));
    // A relative path is joined to the working directory; at "/" the directory contributes "" so
    // the expected result is "/rel/x" and not "//rel/x".
    EXPECT_EQ(out, (Cwd() == "/" ? "" : Cwd()) + "/rel/x");
}

// A refused input must leave out as it was, which the "untouched" value checks after each call;
// the server-share form and the drive-less "\\My Phone" form both count as having no full path.
TEST(FullPath, RefusesFormsWithoutAFullPathAndOverlongResults) {
    std::string out = "untouched";
    for (const char* in : {"", "\\\\server\\share\\a", "\\My Phone\\C:\\a"}) {
        EXPECT_FALSE(FullPath(in, out)) << in;
        EXPECT_EQ(out, "untouched");
    }
    // "X:\\" is 3 units, so kMaxFullPathUnits - 3 letters reach the limit exactly, and one more
    // letter goes over it.
    const std::string fits = "X:\\" + std::string(kMaxFullPathUnits - 3, 'a');
    EXPECT_TRUE(FullPath(fits, out));
    EXPECT_FALSE(FullPath(fits + "a", out));
    // Counted in UTF-16 units, not bytes: 256 "é" (2 bytes each) still fit.
    std::string wide = "X:\\";
    // The result is 3 + 256 = 259 units but 3 + 512 = 515 bytes, so this case fails if the limit
    // is applied to bytes.
    for (int i = 0; i < 256; ++i)
        wide += "\xC3\xA9";
    EXPECT_TRUE(FullPath(wide, out));
}

// root is a member, so it is built with the fixture and already exists when SetUp uses
// root.path(). K: gets a raw device target and P: a folder under the root.
class MapLocalPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            DefineDosDevice(DDD_RAW_TARGET_PATH, "K:", "\\Device\\kestrunefd\\kestrunefd0"));
        ASSERT_TRUE(DefineDosDevice(0, "P:", root.path() + "/plain"));
    }
    testing::TempRoot root;
};

// A separator is added only when the base does not already end in one. "C:" at the end of a base
// is an ordinary name and still gets one, and an empty base gives "\\a".
TEST(JoinLocalPath, AddsOneSeparator) {
    EXPECT_EQ(JoinLocalPath("X:\\P\\C:", "a.jpg"), "X:\\P\\C:\\a.jpg");
    EXPECT_EQ(JoinLocalPath("X:\\P\\", "a.jpg"), "X:\\P\\a.jpg");
    EXPECT_EQ(JoinLocalPath("X:\\", "*.*"), "X:\\*.*");
    EXPECT_EQ(JoinLocalPath("", "a"), "\\a");
}

// K: lands under run/backing/0 in the engine view and under drives/K in the user view. The letter
// may be lower case, either slash splits, empty components and trailing separators vanish, C: maps
// onto the native root, and a native path passes through unchanged, even with "..".
TEST_F(MapLocalPathTest, MapsIntoTheChosenView) {
    const std::string engine = root.path() + "/run/backing/0";
    const std::string user = root.path() + "/drives/K";
    const struct {
        const char* in;
        DriveView view;
        std::string out;
    } cases[] = {
        {"K:\\My Phone\\C:\\a.jpg", DriveView::Engine, engine + "/My Phone/C:/a.jpg"},
        {"K:\\My Phone\\C:\\a.jpg", DriveView::User, user + "/My Phone/C:/a.jpg"},
        {"k:", DriveView::Engine, engine},
        {"K:\\", DriveView::Engine, engine},
        {"K:/a//b\\", DriveView::Engine, engine + "/a/b"},
        {"\\\\?\\K:\\a", DriveView::User, user + "/a"},
        {"P:\\x\\y", DriveView::User, root.path() + "/plain/x/y"},
        {"C:\\tmp\\x", DriveView::Engine, "/tmp/x"},
        {"/var/lib/a..b/../c", DriveView::Engine, "/var/lib/a..b/../c"}, // native: unchanged
    };
    for (const auto& c : cases) {
        const MappedPath m = MapLocalPath(c.in, c.view);
        ASSERT_TRUE(m) << c.in << " error " << m.error;
        EXPECT_EQ(m.path, c.out) << c.in;
    }
}

// Unlike FullPath, which collapses them, any "." or ".." component is refused here, as are a byte
// that fails validation, a missing drive letter and an empty path; all of these give
// ERROR_INVALID_NAME. A well-formed path on a letter nobody defined gives ERROR_PATH_NOT_FOUND.
TEST_F(MapLocalPathTest, NeverLeavesTheDrive) {
    const struct {
        const char* in;
        DWORD error;
    } cases[] = {
        {"K:\\..\\..\\etc\\passwd", ERROR_INVALID_NAME},
        {"K:\\a\\..", ERROR_INVALID_NAME},
        {"K:\\.\\b", ERROR_INVALID_NAME},
        {"K:\\a\\\xFF", ERROR_INVALID_NAME},
        {"\\My Phone\\C:\\a", ERROR_INVALID_NAME},
        {"relative\\a", ERROR_INVALID_NAME},
        {"", ERROR_INVALID_NAME},
        {"Z:\\a", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const MappedPath m = MapLocalPath(c.in, DriveView::Engine);
        EXPECT_FALSE(m) << c.in;
        EXPECT_EQ(m.error, c.error) << c.in;
    }
}

// The call without a view follows whatever SetLocalPathView set last, so the test restores Engine
// for the tests that run after it.
TEST_F(MapLocalPathTest, DefaultViewIsTheEngineViewUntilChanged) {
    EXPECT_EQ(LocalPathView(), DriveView::Engine);
    EXPECT_EQ(MapLocalPath("K:\\a").path, root.path() + "/run/backing/0/a");
    SetLocalPathView(DriveView::User);
    EXPECT_EQ(MapLocalPath("K:\\a").path, root.path() + "/drives/K/a");
    SetLocalPathView(DriveView::Engine);
}

// A link is the item it is, not what it points to; a path that leaves the
// drive or names no drive is nothing.
TEST_F(MapLocalPathTest, LocalItemAtTellsFoldersFromOtherItems) {
    // SetUp only defined P: as root/plain; the folder itself is created here.
    const std::string plain = root.path() + "/plain";
    ASSERT_EQ(::mkdir(plain.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((plain + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(std::ofstream(plain + "/f.txt") << "x");
    // The relative link to-d is expected as Other, not Folder, and "P:\\d\\..\\f.txt" is None even
    // though f.txt exists, because ".." is refused before anything is looked up.
    ASSERT_EQ(::symlink("d", (plain + "/to-d").c_str()), 0);
    const struct {
        const char* in;
        LocalItem item;
    } cases[] = {
        {"P:\\d", LocalItem::Folder},    {"P:\\", LocalItem::Folder},
        {"P:\\f.txt", LocalItem::Other}, {"P:\\to-d", LocalItem::Other},
        {"P:\\none", LocalItem::None},   {"P:\\d\\..\\f.txt", LocalItem::None},
        {"Z:\\d", LocalItem::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalItemAt(c.in), c.item) << c.in;
    }
}

} // namespace
} // namespace kestrune::paths
