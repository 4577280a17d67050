/*
 * Checks CShellFileOperation through a recording runner that copies what the operation structure
 * holds at the moment it runs, and once through the default runner on real files. Recorded lists
 * are compared unit by unit, NULs included, which covers the list format, the flags, destination
 * handling, refused paths and failure results.
 */
#include "kestrune/app/shellop/CShellFileOperation.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// What the operation saw when it ran.
struct Seen {
    UINT func = 0;
    HWND owner = nullptr;
    FILEOP_FLAGS flags = 0;
    std::vector<char16_t> from; // up to and with the list's final NUL
    bool toNull = true;
    std::vector<char16_t> to;
    int calls = 0;
};

// Copies a double-NUL list up to its final NUL. Each pass copies one path and its NUL, and the
// do-while copies the first NUL even of an empty list. Traced for "/x\0\0": it copies '/', 'x' and
// a NUL, the loop then sees a NUL and stops, and the last push adds the second NUL.
std::vector<char16_t> CopyList(const char16_t* list) {
    std::vector<char16_t> out;
    do {
        while (*list != u'\0')
            out.push_back(*list++);
        out.push_back(*list++);
    } while (*list != u'\0');
    out.push_back(u'\0');
    return out;
}

// The runner keeps a reference to seen, so seen must outlive every Execute of the operation.
// result is what the runner returns; any value but 0 makes Execute return FALSE.
CShellFileOperation::Runner Recorder(Seen& seen, int result = 0) {
    return [&seen, result](SHFILEOPSTRUCTW* op) {
        ++seen.calls;
        seen.func = op->wFunc;
        seen.owner = op->hwnd;
        seen.flags = op->fFlags;
        seen.from = CopyList(op->pFrom);
        seen.toNull = op->pTo == nullptr;
        seen.to = op->pTo ? CopyList(op->pTo) : std::vector<char16_t>{};
        return result;
    };
}

std::vector<char16_t> Units(const std::u16string& s) {
    return std::vector<char16_t>(s.begin(), s.end());
}

} // namespace

TEST(CShellFileOperation, DeleteOfOnePathHasNoDestinationList) {
    Seen seen;
    CShellFileOperation op(Recorder(seen));
    ASSERT_TRUE(op.AddSource("/a/b.img")); // 8 characters
    op.SetOperation(FO_DELETE, nullptr, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, FALSE);
    EXPECT_EQ(CShellFileOperation::GetListSize({"/a/b.img"}), 20u);
    ASSERT_TRUE(op.Execute());
    EXPECT_EQ(seen.from, Units(std::u16string(u"/a/b.img\0\0", 10)));
    EXPECT_TRUE(seen.toNull);
    EXPECT_EQ(seen.flags & FOF_MULTIDESTFILES, 0);
    // allowUndo, filesOnly and simpleProgress were FALSE, so only the four chosen flags appear.
    EXPECT_EQ(seen.flags,
              FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_RENAMEONCOLLISION);
    EXPECT_EQ(op.IsDone(), 1);
    EXPECT_EQ(op.GetOperation(), FO_DELETE);
}

TEST(CShellFileOperation, SeveralDestinationsArePairedWithTheSources) {
    for (int destinations : {0, 1, 2}) {
        Seen seen;
        CShellFileOperation op(Recorder(seen));
        op.AddSource("/s1");
        op.AddSource("/s2");
        for (int i = 0; i < destinations; ++i)
            op.AddDestination("/d" + std::to_string(i));
        op.SetOperation(FO_COPY, nullptr, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE);
        op.Execute();
        EXPECT_EQ((seen.flags & FOF_MULTIDESTFILES) != 0, destinations > 1) << destinations;
        // A copy always gets a destination list, even when no destination was added.
        EXPECT_FALSE(seen.toNull);
        if (destinations == 0) { // an empty list is two NULs
            EXPECT_EQ(seen.to, Units(std::u16string(u"\0\0", 2)));
        }
        if (destinations == 2) {
            EXPECT_EQ(seen.to, Units(std::u16string(u"/d0\0/d1\0\0", 9)));
        }
    }
    // The empty list is two NULs, 4 bytes. In the next check "/é" is 2 units (6 bytes with its
    // NUL) and "/😀" is 3 units (8 bytes); adding 2 for the closing NUL gives 16.
    EXPECT_EQ(CShellFileOperation::GetListSize({}), 4u);
    // Sizes count UTF-16 units: "é" is one, "😀" two.
    EXPECT_EQ(CShellFileOperation::GetListSize({"/é", "/😀"}), 2u * 3 + 2 * 4 + 2);
}

TEST(CShellFileOperation, EachChoiceSelectsItsFlagAndASecondCallReplacesThem) {
    struct Case {
        int position;
        FILEOP_FLAGS flag;
    };
    const Case cases[] = {{0, FOF_SILENT},         {1, FOF_ALLOWUNDO},
                          {2, FOF_FILESONLY},      {3, FOF_NOCONFIRMATION},
                          {4, FOF_NOCONFIRMMKDIR}, {5, FOF_RENAMEONCOLLISION},
                          {6, FOF_SIMPLEPROGRESS}};
    int owner = 0;
    for (const Case& c : cases) {
        CShellFileOperation op([](SHFILEOPSTRUCTW*) { return 0; });
        // All seven choices are set first, so a flag left over from this call would show up in the
        // single-flag result below.
        op.SetOperation(FO_COPY, nullptr, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE);
        BOOL b[7] = {};
        b[c.position] = TRUE;
        op.SetOperation(FO_MOVE, &owner, b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
        EXPECT_EQ(op.GetFlags(), c.flag) << c.position;
        EXPECT_EQ(op.GetOperation(), FO_MOVE);
    }
}

TEST(CShellFileOperation, FailureKeepsTheListsAndPathsThatWouldSplitAreRefused) {
    Seen seen;
    // The runner reports 2, a failure, so both Execute calls return FALSE.
    CShellFileOperation op(Recorder(seen, 2));
    EXPECT_TRUE(op.AddSource("/x"));
    EXPECT_FALSE(op.AddSource(""));
    // 18 bytes with a NUL at index 5, which would split the entry into two paths.
    EXPECT_FALSE(op.AddSource(std::string("/home\0/u/image.img", 18)));
    EXPECT_FALSE(op.AddSource("/bad\xff"));
    op.SetOperation(FO_DELETE, nullptr, TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE);
    EXPECT_FALSE(op.Execute());
    EXPECT_FALSE(op.Execute());
    EXPECT_EQ(seen.calls, 2);
    // Only "/x" was accepted, and the second run saw it again: a failure does not empty the lists.
    EXPECT_EQ(seen.from, Units(std::u16string(u"/x\0\0", 4)));
    EXPECT_FALSE(op.GetAnyOperationsAborted());
    op.Clear();
    Seen after;
    CShellFileOperation empty(Recorder(after));
    empty.SetOperation(FO_DELETE, nullptr, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE);
    empty.Execute();
    EXPECT_EQ(after.from, Units(std::u16string(u"\0\0", 2)));
}

// As image deletion uses it: the image goes, nothing beside it does.
TEST(CShellFileOperation, DeletesExactlyTheImageThroughTheShell) {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    // A folder named by the process id, under KESTRUNE_TEST_TMP or under /tmp when that is unset
    // or empty. It is removed first so that leftovers with the same name do not count.
    const fs::path dir =
        fs::path(base && *base ? base : "/tmp") / ("shellop-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "images");
    std::ofstream(dir / "images" / "drive.img") << "image";
    // The backup shares the image's name as a prefix and must survive the delete.
    std::ofstream(dir / "images" / "drive.img.bak") << "backup";

    auto op = std::make_unique<CShellFileOperation>();
    op->AddSource((dir / "images" / "drive.img").string());
    op->SetOperation(FO_DELETE, nullptr, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, FALSE);
    EXPECT_TRUE(op->Execute());
    op.reset();
    EXPECT_FALSE(fs::exists(dir / "images" / "drive.img"));
    EXPECT_TRUE(fs::exists(dir / "images" / "drive.img.bak"));

    // A missing image is reported, and nothing else is touched.
    CShellFileOperation again;
    again.AddSource((dir / "images" / "drive.img").string());
    again.SetOperation(FO_DELETE, nullptr, TRUE, FALSE, FALSE, TRUE, TRUE, TRUE, FALSE);
    // With the file gone, the operation reports non-zero, which Execute turns into FALSE.
    EXPECT_FALSE(again.Execute());
    EXPECT_TRUE(fs::exists(dir / "images" / "drive.img.bak"));
    fs::remove_all(dir);
}
