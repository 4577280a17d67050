/*
 * Exercises SHFileOperationW on real files in a separate folder for each test. Every test starts
 * from the same small tree: three top-level files, a folder with a nested folder, a second folder,
 * and a link to that second folder. Each test runs operations through Run and compares the
 * resulting tree, read by Snapshot, with what is expected. Run also checks that every call leaves
 * fAnyOperationsAborted cleared.
 */
#include "platform/fileop/ShellFileOperation.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// Each path, a NUL, and a final NUL.
std::u16string List(const std::vector<std::string>& paths) {
    std::u16string out;
    for (const std::string& p : paths) {
        // The loop adds each path's own NUL and the line after it adds the list's final one; c_str
        // adds one more unit beyond the string.
        out += Utf8ToUtf16Lossy(p);
        out += u'\0';
    }
    out += u'\0';
    return out;
}

class ShellFileOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        // Naming the folder by process id and test name keeps concurrent runs and tests apart. The
        // base is KESTRUNE_TEST_TMP when it is set and non-empty, otherwise /tmp.
        root_ = fs::path(base && *base ? base : "/tmp") /
                ("fileop-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything an earlier run with the same name left behind.
        fs::remove_all(root_);
        Write("a.txt", "a");
        Write("b.txt", "b");
        Write("c.log", "c");
        Write("dir/x.txt", "x");
        Write("dir/sub/y.txt", "y");
        Write("keep/k.txt", "k");
        // This folder link checks that links are deleted or skipped by themselves, without
        // touching keep.
        fs::create_directory_symlink(root_ / "keep", root_ / "link");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        // Overwrites an existing file, which the collision test relies on when it writes b.txt
        // again.
        std::ofstream(root_ / rel) << text;
    }
    std::string P(const std::string& rel) const { return (root_ / rel).string(); }

    // Every item below the root with its content ("<dir>", "-> target").
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> items;
        // The iterator does not follow links by default, so link appears once as "-> path" and
        // keep's files are listed only under keep.
        for (auto it = fs::recursive_directory_iterator(root_);
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = fs::relative(it->path(), root_).string();
            if (it->is_symlink())
                items[rel] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                items[rel] = "<dir>";
            else {
                std::ifstream f(it->path());
                items[rel] = std::string(std::istreambuf_iterator<char>(f), {});
            }
        }
        return items;
    }

    int Run(UINT func, const std::vector<std::string>& from, const std::vector<std::string>& to,
            FILEOP_FLAGS flags = FOF_NOCONFIRMATION | FOF_SILENT) {
        const std::u16string f = List(from), t = List(to);
        SHFILEOPSTRUCTW op{};
        op.wFunc = func;
        op.pFrom = f.c_str();
        // A delete gets no destination list; the other operations always get one, even when it is
        // empty.
        op.pTo = func == FO_DELETE ? nullptr : t.c_str();
        op.fFlags = flags;
        // Set beforehand so the expectation below proves the call clears it.
        op.fAnyOperationsAborted = TRUE;
        const int rc = SHFileOperationW(&op);
        EXPECT_FALSE(op.fAnyOperationsAborted);
        return rc;
    }

    fs::path root_;
};

} // namespace

TEST_F(ShellFileOperationTest, DeleteRemovesExactlyTheListedItems) {
    auto expected = Snapshot();
    // The trailing slash on "dir/" still names the folder, and its whole tree goes.
    ASSERT_EQ(Run(FO_DELETE, {P("a.txt"), P("dir/")}, {}), 0);
    for (const char* gone : {"a.txt", "dir", "dir/x.txt", "dir/sub", "dir/sub/y.txt"})
        expected.erase(gone);
    EXPECT_EQ(Snapshot(), expected);

    // A link to a folder goes, the folder it points to stays.
    ASSERT_EQ(Run(FO_DELETE, {P("link")}, {}), 0);
    // Only the link's own entry goes; keep and keep/k.txt remain.
    expected.erase("link");
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(ShellFileOperationTest, WildcardsAndFilesOnly) {
    // The wildcard is matched in the root only.
    ASSERT_EQ(Run(FO_DELETE, {P("*.txt")}, {}), 0);
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));
    EXPECT_FALSE(fs::exists(root_ / "b.txt"));
    EXPECT_TRUE(fs::exists(root_ / "c.log"));
    EXPECT_TRUE(fs::exists(root_ / "dir/x.txt")); // wildcards do not descend

    // With FOF_FILESONLY, "*" skips dir and keep, and link as well because it points to a folder,
    // so c.log is the only item left to delete.
    ASSERT_EQ(Run(FO_DELETE, {P("*")}, {}, FOF_NOCONFIRMATION | FOF_FILESONLY), 0);
    EXPECT_FALSE(fs::exists(root_ / "c.log"));
    EXPECT_TRUE(fs::exists(root_ / "dir/sub/y.txt"));
    EXPECT_TRUE(fs::exists(root_ / "keep/k.txt"));
    EXPECT_TRUE(fs::is_symlink(root_ / "link"));
}

// Bad requests are refused before anything is touched.
TEST_F(ShellFileOperationTest, BadRequestsChangeNothing) {
    const auto before = Snapshot();
    struct Case {
        const char* what;
        UINT func;
        std::vector<std::string> from, to;
        FILEOP_FLAGS flags;
        int error;
    };
    // Lacks a leading slash, so it is refused whatever the working folder is.
    const std::string cwdRelative = "a.txt";
    // The last field of each case is the expected Win32 code. In "second source missing" a valid
    // first source is left alone. "folder into itself" targets dir/sub/dir. "rename with a
    // wildcard" expands to two items for one source.
    const Case cases[] = {
        {"relative path", FO_DELETE, {cwdRelative}, {}, 0, 161},
        {"dot-dot component", FO_DELETE, {P("dir/..")}, {}, 0, 161},
        {"the root folder", FO_DELETE, {"/"}, {}, 0, 161},
        {"second source missing", FO_DELETE, {P("a.txt"), P("nothing")}, {}, 0, 2},
        {"wildcard matching nothing", FO_DELETE, {P("*.none")}, {}, 0, 2},
        {"wildcard in a folder name", FO_DELETE, {P("d*/x.txt")}, {}, 0, 123},
        {"undoable delete", FO_DELETE, {P("a.txt")}, {}, FOF_ALLOWUNDO, 50},
        {"no sources", FO_DELETE, {}, {}, 0, 87},
        {"copy without destination", FO_COPY, {P("a.txt")}, {}, 0, 87},
        {"two destinations, not paired", FO_COPY, {P("a.txt")}, {P("n1"), P("n2")}, 0, 87},
        {"paired lists of unequal length",
         FO_COPY,
         {P("a.txt"), P("b.txt")},
         {P("n1")},
         FOF_MULTIDESTFILES,
         87},
        {"folder into itself", FO_COPY, {P("dir")}, {P("dir/sub")}, 0, 87},
        {"rename onto an existing name", FO_RENAME, {P("a.txt")}, {P("b.txt")}, 0, 183},
        {"rename with a wildcard", FO_RENAME, {P("*.txt")}, {P("n")}, 0, 87},
        {"unknown operation", 9, {P("a.txt")}, {P("n")}, 0, 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.func, c.from, c.to, c.flags | FOF_NOCONFIRMATION), c.error) << c.what;
        // Every case runs on the same tree, so any change made by an earlier case would show here.
        EXPECT_EQ(Snapshot(), before) << c.what;
    }

    // A list that is not valid UTF-16 (an unpaired surrogate).
    const char16_t bad[] = {u'/', 0xD800, u'x', 0, 0};
    // op is otherwise zeroed, with no pTo and no flags, so the conversion of the list is the only
    // step that can fail.
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = bad;
    EXPECT_EQ(SHFileOperationW(&op), 123);
    EXPECT_EQ(SHFileOperationW(nullptr), 87);
}

TEST_F(ShellFileOperationTest, CopyPlacesEachSource) {
    // One file to a new name; several into a folder that is made for them.
    ASSERT_EQ(Run(FO_COPY, {P("a.txt")}, {P("copy.txt")}), 0);
    // Two items with one destination, so out is made and both go inside it: out/a.txt and out/dir
    // with its whole tree.
    ASSERT_EQ(Run(FO_COPY, {P("a.txt"), P("dir")}, {P("out")}), 0);
    // Paired lists: each source to the destination at its position.
    ASSERT_EQ(Run(FO_COPY, {P("a.txt"), P("b.txt")}, {P("p/1.txt"), P("p/2.txt")},
                  FOF_MULTIDESTFILES | FOF_NOCONFIRMATION),
              0);
    const auto s = Snapshot();
    EXPECT_EQ(s.at("copy.txt"), "a");
    EXPECT_EQ(s.at("out/a.txt"), "a");
    EXPECT_EQ(s.at("out/dir/sub/y.txt"), "y");
    // The folder p did not exist; it is made for p/1.txt.
    EXPECT_EQ(s.at("p/1.txt"), "a");
    EXPECT_EQ(s.at("p/2.txt"), "b");
    EXPECT_EQ(s.at("a.txt"), "a"); // sources stay
}

TEST_F(ShellFileOperationTest, CollisionsReplaceOrTakeAFreeName) {
    // Without FOF_RENAMEONCOLLISION an existing file is replaced.
    ASSERT_EQ(Run(FO_COPY, {P("a.txt")}, {P("b.txt")}), 0);
    EXPECT_EQ(Snapshot().at("b.txt"), "a");

    Write("b.txt", "b");
    // Each run takes the first free name, so (2) and then (3).
    ASSERT_EQ(Run(FO_COPY, {P("a.txt")}, {P("b.txt")}, FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION),
              0);
    ASSERT_EQ(Run(FO_COPY, {P("a.txt")}, {P("b.txt")}, FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION),
              0);
    const auto s = Snapshot();
    EXPECT_EQ(s.at("b.txt"), "b");
    EXPECT_EQ(s.at("b (2).txt"), "a");
    EXPECT_EQ(s.at("b (3).txt"), "a");

    // Two sources of the same name into one folder both survive.
    Write("other/a.txt", "other a");
    // both does not exist and there are two items, so both go into it. The first step makes
    // both/a.txt, and the second finds that name taken when it runs.
    ASSERT_EQ(Run(FO_COPY, {P("a.txt"), P("other/a.txt")}, {P("both")},
                  FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION),
              0);
    EXPECT_EQ(Snapshot().at("both/a.txt"), "a");
    EXPECT_EQ(Snapshot().at("both/a (2).txt"), "other a");
}

TEST_F(ShellFileOperationTest, MoveAndRename) {
    // keep is a real folder, so the target is keep/a.txt.
    ASSERT_EQ(Run(FO_MOVE, {P("a.txt")}, {P("keep")}), 0);
    ASSERT_EQ(Run(FO_RENAME, {P("b.txt")}, {P("renamed.txt")}), 0);
    Write("merge/sub/z.txt", "z");
    // The target dir/sub exists as a folder, so merge/sub is copied into it and then deleted,
    // while merge itself stays.
    ASSERT_EQ(Run(FO_MOVE, {P("merge/sub")}, {P("dir")}), 0); // into dir: merged with dir/sub
    const auto s = Snapshot();
    EXPECT_EQ(s.count("a.txt"), 0u);
    EXPECT_EQ(s.at("keep/a.txt"), "a");
    EXPECT_EQ(s.count("b.txt"), 0u);
    EXPECT_EQ(s.at("renamed.txt"), "b");
    EXPECT_EQ(s.at("dir/sub/z.txt"), "z");
    EXPECT_EQ(s.at("dir/sub/y.txt"), "y");
    EXPECT_EQ(s.count("merge/sub"), 0u);

    // With the flag, a rename onto an existing name is allowed and takes the free name renamed
    // (2).txt, leaving renamed.txt as it was.
    ASSERT_EQ(Run(FO_RENAME, {P("c.log")}, {P("renamed.txt")},
                  FOF_RENAMEONCOLLISION | FOF_NOCONFIRMATION),
              0);
    EXPECT_EQ(Snapshot().at("renamed (2).txt"), "c");
}
