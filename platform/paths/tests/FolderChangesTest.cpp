// Whether a folder's entries changed since a mark: every kind of change of
// an entry counts, the folder's own attributes do not, and what cannot be
// vouched for counts as changed.
#include "platform/paths/FolderChanges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/paths/testing/TempRoot.h"

namespace kestrune::paths {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class FolderChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "sub");
        Put(dir_ / "a.txt", "a");
    }
    testing::TempRoot root_;
    fs::path dir_ = fs::path(root_.path()) / "watched";
};

TEST_F(FolderChangesTest, EveryChangeOfAnEntryCountsAndNothingElse) {
    FolderChanges changes;
    const std::string folder = dir_.string();
    const struct {
        const char* what;
        std::function<void()> change;
        bool counts;
    } cases[] = {
        {"nothing", [] {}, false},
        {"the folder's own attribute", [&] { ::setxattr(folder.c_str(), "user.k", "1", 1, 0); },
         false},
        {"a file below a sub-folder", [&] { Put(dir_ / "sub" / "deep.txt", "d"); }, false},
        {"a new file", [&] { Put(dir_ / "b.txt", "b"); }, true},
        {"content", [&] { std::ofstream(dir_ / "a.txt", std::ios::app) << "more"; }, true},
        {"an entry's time", [&] { fs::last_write_time(dir_ / "a.txt", fs::file_time_type{}); },
         true},
        {"an entry's attribute", [&] { ::setxattr((dir_ / "a.txt").c_str(), "user.k", "2", 1, 0); },
         true},
        {"an entry's mode", [&] { ::chmod((dir_ / "a.txt").c_str(), 0600); }, true},
        {"a rename", [&] { fs::rename(dir_ / "a.txt", dir_ / "c.txt"); }, true},
        {"a delete", [&] { fs::remove(dir_ / "c.txt"); }, true},
        {"a sub-folder made", [&] { fs::create_directory(dir_ / "new"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto mark = changes.Mark(folder);
        ASSERT_TRUE(mark.has_value());
        EXPECT_TRUE(changes.Unchanged(folder, *mark));
        c.change();
        EXPECT_EQ(changes.Unchanged(folder, *mark), !c.counts);
    }
}

// A folder put in the place of the watched one, or moved away, is no
// longer the folder marked; a folder never marked is changed; a mark taken
// of one folder says nothing of another.
TEST_F(FolderChangesTest, AnotherFolderAtThePathOrNoWatchCountsAsChanged) {
    FolderChanges changes;
    const std::string folder = dir_.string();
    const auto mark = changes.Mark(folder);
    ASSERT_TRUE(mark.has_value());
    EXPECT_FALSE(changes.Unchanged((dir_ / "sub").string(), *mark));
    fs::rename(dir_, dir_.string() + ".old");
    fs::create_directories(dir_);
    EXPECT_FALSE(changes.Unchanged(folder, *mark));
    const auto again = changes.Mark(folder);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(changes.Unchanged(folder, *again));
    EXPECT_FALSE(changes.Mark((dir_ / "missing").string()).has_value());
}

// Past its bound the folder asked about least recently goes, and counts as
// changed from then on.
TEST_F(FolderChangesTest, FoldersPastTheBoundAreLetGo) {
    FolderChanges changes(4);
    std::vector<std::pair<std::string, std::uint64_t>> marks;
    for (int i = 0; i < 6; ++i) {
        const fs::path f = dir_ / ("f" + std::to_string(i));
        fs::create_directories(f);
        const auto mark = changes.Mark(f.string());
        ASSERT_TRUE(mark.has_value());
        marks.emplace_back(f.string(), *mark);
    }
    EXPECT_LE(changes.WatchedCount(), 4u);
    EXPECT_FALSE(changes.Unchanged(marks[0].first, marks[0].second));
    EXPECT_TRUE(changes.Unchanged(marks[5].first, marks[5].second));
}

} // namespace
} // namespace kestrune::paths
