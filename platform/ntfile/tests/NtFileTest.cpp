#include "platform/ntfile/NtFile.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::ntfile;

namespace {

constexpr const char* kName = "user.kestrune.sync";

class NtFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kestrune::paths::testing::MakeTempDir("ntfile-");
        ASSERT_FALSE(dir_.empty());
        if (::setxattr(dir_.c_str(), "user.probe", "1", 1, 0) != 0) {
            GTEST_SKIP() << "no user xattrs on " << dir_;
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
    std::string dir_;
};

} // namespace

TEST_F(NtFileTest, SetAndQueryByKind) {
    std::ofstream(P("f")) << "content";
    ASSERT_EQ(::mkdir(P("d").c_str(), 0755), 0);
    std::vector<std::uint8_t> v;
    EXPECT_EQ(QueryEa(P("f"), false, kName, v), STATUS_NO_EAS_ON_FILE);
    ASSERT_EQ(SetEa(P("f"), false, kName, "\x04\x00\x07", 3), STATUS_SUCCESS);
    ASSERT_EQ(QueryEa(P("f"), false, kName, v), STATUS_SUCCESS);
    EXPECT_EQ(v, (std::vector<std::uint8_t>{4, 0, 7}));
    ASSERT_EQ(SetEa(P("d"), true, kName, "", 0), STATUS_SUCCESS);
    ASSERT_EQ(QueryEa(P("d"), true, kName, v), STATUS_SUCCESS);
    EXPECT_TRUE(v.empty());
    // Values of any size are read whole: one larger than the first try's
    // room, and one that fills it exactly.
    for (const std::size_t size : {std::size_t{3000}, std::size_t{1024}}) {
        const std::string value(size, 'v');
        ASSERT_EQ(SetEa(P("f"), false, kName, value.data(), value.size()), STATUS_SUCCESS);
        ASSERT_EQ(QueryEa(P("f"), false, kName, v), STATUS_SUCCESS);
        EXPECT_EQ(std::string(v.begin(), v.end()), value);
    }

    // The kind asked for must match; a link is neither.
    EXPECT_EQ(QueryEa(P("f"), true, kName, v), STATUS_NOT_A_DIRECTORY);
    EXPECT_EQ(SetEa(P("d"), false, kName, "x", 1), STATUS_FILE_IS_A_DIRECTORY);
    ASSERT_EQ(::symlink(P("d").c_str(), P("link").c_str()), 0);
    EXPECT_NE(SetEa(P("link"), true, kName, "x", 1), STATUS_SUCCESS);
    EXPECT_EQ(QueryEa(P("missing"), false, kName, v), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(NtFileTest, CreateFolderWithEaKeepsAnExistingFolderAndUndoesAFailure) {
    ASSERT_EQ(CreateFolderWithEa(P("new"), kName, "\x03", 1), STATUS_SUCCESS);
    std::vector<std::uint8_t> v;
    ASSERT_EQ(QueryEa(P("new"), true, kName, v), STATUS_SUCCESS);
    EXPECT_EQ(v, std::vector<std::uint8_t>{3});

    EXPECT_EQ(CreateFolderWithEa(P("new"), kName, "\x05", 1), STATUS_SUCCESS);
    ASSERT_EQ(QueryEa(P("new"), true, kName, v), STATUS_SUCCESS);
    EXPECT_EQ(v, std::vector<std::uint8_t>{3}); // the existing record stays

    std::ofstream(P("file")) << "x";
    EXPECT_NE(CreateFolderWithEa(P("file"), kName, "\x05", 1), STATUS_SUCCESS);

    std::vector<char> huge(1 << 17, 1); // larger than any xattr value may be
    EXPECT_NE(CreateFolderWithEa(P("big"), kName, huge.data(), huge.size()), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(P("big")));
}

TEST_F(NtFileTest, OpenOrCreateFileKeepsContent) {
    std::ofstream(P("f")) << "content";
    EXPECT_EQ(OpenOrCreateFile(P("f")), STATUS_SUCCESS);
    std::ifstream in(P("f"));
    std::string s;
    in >> s;
    EXPECT_EQ(s, "content");
    EXPECT_EQ(OpenOrCreateFile(P("new")), STATUS_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(P("new")), 0u);
    ASSERT_EQ(::mkdir(P("d").c_str(), 0755), 0);
    EXPECT_NE(OpenOrCreateFile(P("d")), STATUS_SUCCESS);
}

// A write tied to an item's identity lands on that item only: not on one
// that took its name after it was deleted or moved away, nor on an item of
// another kind, and it follows the item through nothing but its name.
TEST_F(NtFileTest, SetEaWithAnIdentityWritesOnlyThatItem) {
    std::ofstream(P("a")) << "first";
    FileIdentity first;
    ASSERT_EQ(QueryFileIdentity(P("a"), false, first), STATUS_SUCCESS);
    FileIdentity again;
    ASSERT_EQ(QueryFileIdentity(P("a"), false, again), STATUS_SUCCESS);
    EXPECT_EQ(first, again);
    EXPECT_EQ(QueryFileIdentity(P("a"), true, again), STATUS_NOT_A_DIRECTORY);
    ASSERT_EQ(SetEa(P("a"), false, kName, "1", 1, &first), STATUS_SUCCESS);

    // Deleted and made again under the same name (the file system may well
    // give it the same inode number): another item.
    ASSERT_EQ(::unlink(P("a").c_str()), 0);
    EXPECT_EQ(SetEa(P("a"), false, kName, "2", 1, &first), STATUS_OBJECT_NAME_NOT_FOUND);
    std::ofstream(P("a")) << "newcomer";
    FileIdentity newcomer;
    ASSERT_EQ(QueryFileIdentity(P("a"), false, newcomer), STATUS_SUCCESS);
    EXPECT_NE(newcomer, first);
    EXPECT_EQ(SetEa(P("a"), false, kName, "2", 1, &first), STATUS_OBJECT_NAME_NOT_FOUND);
    std::vector<std::uint8_t> v;
    EXPECT_EQ(QueryEa(P("a"), false, kName, v), STATUS_NO_EAS_ON_FILE);

    // Another item moved onto the name.
    std::ofstream(P("b")) << "moved";
    ASSERT_EQ(::rename(P("b").c_str(), P("a").c_str()), 0);
    EXPECT_EQ(SetEa(P("a"), false, kName, "3", 1, &newcomer), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(QueryEa(P("a"), false, kName, v), STATUS_NO_EAS_ON_FILE);

    // A folder is known the same way, and a link is never an item here.
    ASSERT_EQ(::mkdir(P("d").c_str(), 0755), 0);
    FileIdentity folder;
    ASSERT_EQ(QueryFileIdentity(P("d"), true, folder), STATUS_SUCCESS);
    ASSERT_EQ(SetEa(P("d"), true, kName, "4", 1, &folder), STATUS_SUCCESS);
    EXPECT_EQ(SetEa(P("d"), false, kName, "4", 1, &folder), STATUS_FILE_IS_A_DIRECTORY);
    ASSERT_EQ(::symlink(P("d").c_str(), P("link").c_str()), 0);
    EXPECT_NE(SetEa(P("link"), true, kName, "5", 1, &folder), STATUS_SUCCESS);
    EXPECT_NE(QueryFileIdentity(P("link"), true, folder), STATUS_SUCCESS);
}

// Flags go with the value on the same item: set, removed (also when they
// were never there, and among attributes of the item's own), and neither
// touched on an item that replaced the one asked for.
TEST_F(NtFileTest, SetEaCarriesAFlagWithTheValue) {
    const auto flagged = [this](const char* rel, const char* flag = "user.flag") {
        return ::lgetxattr(P(rel).c_str(), flag, nullptr, 0) >= 0;
    };
    std::ofstream(P("a")) << "a";
    // Attributes of its own around the flag, one a longer name of it.
    for (const char* own : {"user.fla", "user.flagged", "user.zz"})
        ASSERT_EQ(::lsetxattr(P("a").c_str(), own, "x", 1, 0), 0) << own;
    FileIdentity a;
    ASSERT_EQ(QueryFileIdentity(P("a"), false, a), STATUS_SUCCESS);
    const EaFlag on{"user.flag", true}, off{"user.flag", false};
    const EaFlag freeOn{"user.free", true, true}, freeOff{"user.free", false, true};
    for (const bool onItem : {false, true}) {
        SCOPED_TRACE(onItem ? "on the item" : "by path");
        const FileIdentity* expected = onItem ? &a : nullptr;
        EXPECT_EQ(SetEa(P("a"), false, kName, "1", 1, expected, {off}), STATUS_SUCCESS);
        EXPECT_FALSE(flagged("a"));
        EXPECT_EQ(SetEa(P("a"), false, kName, "2", 1, expected, {on, freeOn}), STATUS_SUCCESS);
        EXPECT_TRUE(flagged("a"));
        EXPECT_TRUE(flagged("a", "user.free"));
        ASSERT_EQ(QueryFileIdentity(P("a"), false, a), STATUS_SUCCESS);
        EXPECT_EQ(SetEa(P("a"), false, kName, "3", 1, expected, {off, freeOff}), STATUS_SUCCESS);
        EXPECT_FALSE(flagged("a"));
        EXPECT_FALSE(flagged("a", "user.free"));
        EXPECT_TRUE(flagged("a", "user.flagged"));
        std::vector<std::uint8_t> v;
        ASSERT_EQ(QueryEa(P("a"), false, kName, v), STATUS_SUCCESS);
        EXPECT_EQ(v, std::vector<std::uint8_t>{'3'});
        ASSERT_EQ(QueryFileIdentity(P("a"), false, a), STATUS_SUCCESS);
    }
    std::ofstream(P("b")) << "b";
    ASSERT_EQ(::rename(P("b").c_str(), P("a").c_str()), 0);
    EXPECT_EQ(SetEa(P("a"), false, kName, "4", 1, &a, {on}), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(flagged("a"));
    std::vector<std::uint8_t> v;
    EXPECT_EQ(QueryEa(P("a"), false, kName, v), STATUS_NO_EAS_ON_FILE);
}

// A listed item's attribute is read with one call, looked up from its
// folder (or along the path where the system lacks that call); a link is
// never followed.
TEST_F(NtFileTest, ListedItemsAreReadFromTheirFolder) {
    std::ofstream(P("f")) << "content";
    std::ofstream(P("bare")) << "content";
    ASSERT_EQ(::symlink("f", P("link").c_str()), 0);
    ASSERT_EQ(SetEa(P("f"), false, kName, "rec", 3), STATUS_SUCCESS);
    const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    char buf[1024];
    std::size_t size = 0;
    EXPECT_EQ(QueryEaOfListedItem(folder, dir_, "f", kName, buf, sizeof buf, &size),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "rec");
    EXPECT_EQ(QueryEaOfListedItem(P("f"), kName, buf, sizeof buf, &size), STATUS_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "rec");
    EXPECT_EQ(QueryEaOfListedItem(folder, dir_, "bare", kName, buf, sizeof buf, &size),
              STATUS_NO_EAS_ON_FILE);
    EXPECT_NE(QueryEaOfListedItem(folder, dir_, "link", kName, buf, sizeof buf, &size),
              STATUS_SUCCESS);
    EXPECT_EQ(QueryEaOfListedItem(folder, dir_, "f", kName, buf, 2, &size), STATUS_EA_TOO_LARGE);
    ::close(folder);
}

#if defined(__x86_64__) || defined(__aarch64__)
// Where the folder-relative call is missing (ENOSYS) or a sandbox refuses
// calls it does not know (EPERM), the listed item's attribute is still
// read, along its path; losing it would make every record of a re-list
// look absent. Each case runs in a child that filters the call away.
TEST_F(NtFileTest, ListedItemsAreReadWhereTheFolderCallIsRefused) {
    std::ofstream(P("f")) << "content";
    ASSERT_EQ(SetEa(P("f"), false, kName, "rec", 3), STATUS_SUCCESS);
    for (const int refusal : {ENOSYS, EPERM}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr unsigned kGetXattrAt = 464;
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kGetXattrAt, 0, 1),
                BPF_STMT(BPF_RET | BPF_K,
                         SECCOMP_RET_ERRNO | (static_cast<unsigned>(refusal) & SECCOMP_RET_DATA)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
                ::_exit(3);
            }
            const int folder = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            char buf[1024];
            std::size_t size = 0;
            const bool read = QueryEaOfListedItem(folder, dir_, "f", kName, buf, sizeof buf,
                                                  &size) == STATUS_SUCCESS &&
                              std::string(buf, size) == "rec";
            ::_exit(read ? 0 : 1);
        }
        int status = -1;
        for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
            ::usleep(10'000);
        }
        if (::waitpid(child, &status, WNOHANG) == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ASSERT_TRUE(WIFEXITED(status)) << "refusal " << refusal;
        if (WEXITSTATUS(status) == 3) {
            GTEST_SKIP() << "no seccomp filters here";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "refusal " << refusal;
    }
}
#endif
