// The live folder index: its answers after every kind of change made in the
// folders once it has read them, checked against a fresh read.
#include "platform/paths/FolderIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Utf.h"

namespace kestrune::paths {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, then writes bytes copies of 'x'.
void Put(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// The bytes of the regular files below root, read now.
std::uint64_t Walk(const fs::path& root) {
    // The reference TreeBytes is compared with. symlink_status keeps links out of the count, and
    // the iterator does not descend through links to folders.
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (fs::is_regular_file(e.symlink_status()))
            total += e.file_size();
    return total;
}

std::vector<std::string> Like(FolderIndex& index, const fs::path& folder, const char* name) {
    // A failed lookup turns into {"?"}, so it cannot be mistaken for an empty list of matches.
    return index.NamesLike(folder.string(), name).value_or(std::vector<std::string>{"?"});
}

class FolderIndexTest : public ::testing::Test {
protected:
    testing::TempRoot root_;
    fs::path dir_ = fs::path(root_.path()) / "index";
    FolderIndex index_{&AsciiLower};
};

// More changes than one read of the events takes (long names fill the
// buffer quickly) are all seen by the next question, and so are the bytes.
TEST_F(FolderIndexTest, ChangesBeyondOneReadOfEventsAreAllSeen) {
    Put(dir_ / "first", 1);
    // The first question reads the folder, so every later change must reach the index by other
    // means.
    ASSERT_EQ(Like(index_, dir_, "FIRST"), std::vector<std::string>{"first"});
    ASSERT_EQ(index_.TreeBytes(dir_.string()), 1u);
    // 300 names of 201 to 203 characters make far more change data than a few names would.
    const std::string stem(200, 'n');
    for (int i = 0; i < 300; ++i) {
        Put(dir_ / (stem + std::to_string(i)), 2);
    }
    for (const int i : {0, 150, 299}) {
        const std::string name = stem + std::to_string(i);
        EXPECT_EQ(Like(index_, dir_, name.c_str()), std::vector<std::string>{name});
    }
    // 1 byte from "first" plus 300 files of 2 bytes gives 601.
    EXPECT_EQ(index_.TreeBytes(dir_.string()), 1u + 300 * 2);
}

TEST_F(FolderIndexTest, NamesLikeFollowsTheFolderAfterItsFirstRead) {
    Put(dir_ / "Note.txt", 1);
    using Names = std::vector<std::string>;
    EXPECT_EQ(Like(index_, dir_, "NOTE.TXT"), Names{"Note.txt"});
    Put(dir_ / "note.TXT", 1);
    // Names that differ only in case are all returned, each as it is stored.
    EXPECT_EQ(Like(index_, dir_, "note.txt"), (Names{"Note.txt", "note.TXT"}));
    fs::rename(dir_ / "Note.txt", dir_ / "other");
    EXPECT_EQ(Like(index_, dir_, "NOTE.txt"), Names{"note.TXT"});
    EXPECT_EQ(Like(index_, dir_, "Other"), Names{"other"});
    fs::remove(dir_ / "note.TXT");
    fs::create_directory(dir_ / "NOTE.txt");
    fs::create_symlink("other", dir_ / "Link");
    // A folder and a symbolic link count as names as well.
    EXPECT_EQ(Like(index_, dir_, "note.txt"), Names{"NOTE.txt"});
    EXPECT_EQ(Like(index_, dir_, "link"), Names{"Link"});
    EXPECT_EQ(Like(index_, dir_, "absent"), Names{});
    // Another folder put in its place is read afresh.
    fs::remove_all(dir_);
    Put(dir_ / "Fresh", 1);
    EXPECT_EQ(Like(index_, dir_, "FRESH"), Names{"Fresh"});
    // A folder that does not exist gives nothing rather than an empty list.
    EXPECT_FALSE(index_.NamesLike((dir_ / "missing").string(), "x"));
}

TEST_F(FolderIndexTest, TreeBytesFollowsEveryChangeBelowTheRoot) {
    const fs::path tree = dir_ / "tree";
    const fs::path outside = dir_ / "outside";
    Put(tree / "a", 10);
    Put(tree / "sub" / "b", 20);
    Put(outside / "moved" / "c", 100);
    // After each step TreeBytes must equal a fresh Walk, and the step's name shows in a failure.
    auto same = [&](const char* step) {
        EXPECT_EQ(index_.TreeBytes(tree.string()), std::optional<std::uint64_t>(Walk(tree)))
            << step;
    };
    same("first read");
    std::ofstream(tree / "a", std::ios::app) << "12345";
    same("append");
    ASSERT_EQ(::truncate((tree / "sub" / "b").c_str(), 3), 0);
    same("truncate by path");
    Put(tree / "sub" / "deep" / "d", 7);
    same("new folder with a file");
    Put(tree / "sub" / "deep" / "e", 9);
    same("file in the new folder");
    fs::rename(tree / "sub", tree / "sub2");
    Put(tree / "sub2" / "deep" / "f", 4);
    same("folder renamed, then written in");
    fs::rename(tree / "sub2", outside / "sub2");
    same("folder moved out");
    fs::rename(outside / "moved", tree / "moved");
    same("folder moved in");
    // Walk does not follow the link, so the folder outside must add nothing to the index's total
    // either.
    fs::create_symlink(outside, tree / "link");
    same("link to a folder outside");
    fs::remove(tree / "a");
    fs::rename(tree / "moved" / "c", tree / "c");
    same("file removed, file moved up");
    fs::remove_all(tree);
    Put(tree / "new", 3);
    same("root put back with other content");
}

TEST_F(FolderIndexTest, ABoundedIndexLetsFoldersGoAndRefusesATreeTooBig) {
    // Bound to 4 folders, two rounds over six folders force folders out and back in, and every
    // answer must stay correct.
    FolderIndex small(&AsciiLower, 4);
    for (int i = 0; i < 6; ++i)
        Put(dir_ / ("f" + std::to_string(i)) / "Name", 1);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Like(small, dir_ / ("f" + std::to_string(i)), "NAME"),
                      std::vector<std::string>{"Name"});
    // The "big" tree has six folders against a bound of four, so TreeBytes gives nothing for it.
    for (int i = 0; i < 5; ++i)
        fs::create_directories(dir_ / "big" / ("d" + std::to_string(i)));
    EXPECT_FALSE(small.TreeBytes((dir_ / "big").string()));
    // A tree within the bound is still answered: f0 holds one file of 1 byte.
    EXPECT_EQ(small.TreeBytes((dir_ / "f0").string()), std::optional<std::uint64_t>(1));
}

} // namespace
} // namespace kestrune::paths
