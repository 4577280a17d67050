/*
 * Tests IsTrustedPath, which takes a path and a list of trusted owner uids and, when it refuses
 * the path, writes why into the optional string. Reasons include a file or folder on the way that
 * group or others can write, an owner not in the list, a sticky folder where a missing part could
 * be made, a relative path, and a link loop. Each test gets a fresh temp folder, removed in
 * TearDown. TrustedOwners gives the default list, which depends on KESTRUNE_ROOT.
 */
#include "platform/paths/TrustedPath.h"
#include "platform/paths/Locations.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune::paths;

namespace {

class TrustedPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-trust-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755);
        // Root and the running user are trusted, so whatever the test creates passes the owner
        // check unless a test gives it away.
        owners_ = {0, ::getuid()};
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The mode is set with chmod after creating, so the umask does not change the mode a case
    // depends on.
    std::string Make(const std::string& name, mode_t mode, bool folder = false) {
        const std::string path = dir_ + "/" + name;
        if (folder)
            std::filesystem::create_directories(path);
        else
            std::ofstream(path) << "x";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // What the check says of path: "" when trusted.
    std::string Problem(const std::string& path) {
        std::string problem;
        if (IsTrustedPath(path, owners_, &problem))
            return "";
        // "(no reason)" keeps a refusal that wrote no text apart from the "" that means trusted.
        return problem.empty() ? "(no reason)" : problem;
    }

    std::string dir_;
    std::vector<uid_t> owners_;
};

// A writable file names the mode in octal and says whether group, others or both can write. A
// writable folder on the way is blamed instead of the file inside it. In a sticky folder an
// existing entry is fine, but a missing one is not. Missing parts under a closed folder are fine.
// ".." is resolved first, so closed/../open blames open itself.
TEST_F(TrustedPathTest, ModesOfTheFileAndTheFoldersOnTheWay) {
    const std::string good = Make("good", 0644);
    const std::string open = Make("open", 0666);
    const std::string group = Make("group", 0664);
    const std::string others = Make("others", 0646);
    Make("shared", 0777, true);
    const std::string inShared = Make("shared/file", 0644);
    Make("sticky", 01777, true);
    const std::string inSticky = Make("sticky/file", 0644);
    Make("closed", 0755, true);
    const struct {
        std::string path;
        std::string problem;
    } cases[] = {
        {good, ""},
        {open, open + " can be written by its group and by others (mode 0666)"},
        {group, group + " can be written by its group (mode 0664)"},
        {others, others + " can be written by others (mode 0646)"},
        {inShared, dir_ + "/shared can be written by its group and by others (mode 0777)"},
        // A folder with the sticky bit keeps its entries their owners'...
        {inSticky, ""},
        // ...but anyone may make there what does not exist yet.
        {dir_ + "/sticky/missing", dir_ + "/sticky lets others make what the path names"},
        // Nothing there in a closed folder: no one else can put it there.
        {dir_ + "/closed/missing/deeper", ""},
        {dir_ + "/closed/../good", ""},
        {dir_ + "/closed/../open", open + " can be written by its group and by others (mode 0666)"},
        {"relative/path", "relative/path is no absolute path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Problem(c.path), c.problem) << c.path;
}

// to-shared is blamed on the folder of its target, not on the link. The chain to-link, then
// to-good, then good is trusted, and a link to itself ends in the too-many-links refusal.
TEST_F(TrustedPathTest, SymbolicLinksAreFollowedToTheirTargets) {
    Make("shared", 0777, true);
    const std::string target = Make("shared/program", 0755);
    Make("good", 0755);
    ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/to-shared").c_str()), 0);
    ASSERT_EQ(::symlink("good", (dir_ + "/to-good").c_str()), 0);
    ASSERT_EQ(::symlink("to-good", (dir_ + "/to-link").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir_ + "/loop").c_str()), 0);
    EXPECT_EQ(Problem(dir_ + "/to-shared"),
              dir_ + "/shared can be written by its group and by others (mode 0777)");
    EXPECT_EQ(Problem(dir_ + "/to-good"), "");
    EXPECT_EQ(Problem(dir_ + "/to-link"), "");
    EXPECT_EQ(Problem(dir_ + "/loop"), dir_ + "/loop has too many symbolic links");
}

// chown needs root, so the test is skipped for other users. The last case refuses a link owned by
// the other user in a sticky folder even though its target is trusted. After 4321 is added to
// owners_, only the first two cases are checked again.
TEST_F(TrustedPathTest, FilesOfOtherUsersAreRefused) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const std::string theirs = Make("theirs", 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 4321, 4321), 0);
    Make("their-folder", 0755, true);
    const std::string inside = Make("their-folder/file", 0644);
    ASSERT_EQ(::chown((dir_ + "/their-folder").c_str(), 4321, 4321), 0);
    // A link of theirs in a sticky folder could be pointed anywhere.
    Make("sticky", 01777, true);
    const std::string good = Make("good", 0644);
    ASSERT_EQ(::symlink(good.c_str(), (dir_ + "/sticky/link").c_str()), 0);
    ASSERT_EQ(::lchown((dir_ + "/sticky/link").c_str(), 4321, 4321), 0);

    EXPECT_EQ(Problem(theirs), theirs + " belongs to user 4321");
    EXPECT_EQ(Problem(inside), dir_ + "/their-folder belongs to user 4321");
    EXPECT_EQ(Problem(dir_ + "/sticky/link"), dir_ + "/sticky/link belongs to user 4321");
    // Trusted once that user is.
    owners_.push_back(4321);
    EXPECT_EQ(Problem(theirs), "");
    EXPECT_EQ(Problem(inside), "");
}

// With KESTRUNE_ROOT set, the running user joins root, but only when that user is not root, so 0
// never appears twice.
TEST(TrustedOwners, RootAloneUnlessTheSetUpIsTheUsersOwn) {
    unsetenv("KESTRUNE_ROOT");
    EXPECT_EQ(TrustedOwners(), std::vector<uid_t>{0});
    setenv("KESTRUNE_ROOT", "/tmp/kr-owners", 1);
    const std::vector<uid_t> expected =
        ::getuid() == 0 ? std::vector<uid_t>{0} : std::vector<uid_t>{0, ::getuid()};
    EXPECT_EQ(TrustedOwners(), expected);
    unsetenv("KESTRUNE_ROOT");
}

} // namespace
