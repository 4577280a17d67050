/*
 * Tests GetFeedPasswordKeyPair and SetFeedPasswordKey, each against a fresh TempRoot registry. The
 * first test checks that the pair is random, stable and stored in a hive file only its owner can
 * access. It also checks that two accessors given the pair read each other's cipher text. The
 * other tests check that a damaged stored value is reported and kept, and that forked processes
 * racing to create the pair all get one pair.
 */
#include "common/crypto/FeedPasswordKey.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrune;

namespace {

TEST(FeedPasswordKey, IsMadeOnceAndKeptInTheUsersHive) {
    // The user's hive is the file config/hkcu.db below root.path(), whose mode is checked below.
    paths::testing::TempRoot root;
    FeedPasswordKeyPair a{}, b{};
    ASSERT_EQ(GetFeedPasswordKeyPair(a), ERROR_SUCCESS);
    // An all-zero result would mean no random bytes were drawn.
    EXPECT_NE(a, FeedPasswordKeyPair{});
    ASSERT_EQ(GetFeedPasswordKeyPair(b), ERROR_SUCCESS);
    EXPECT_EQ(a, b);
    RegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, kFeedPasswordKeyKey), ERROR_SUCCESS);
    std::vector<BYTE> stored;
    ASSERT_EQ(k.QueryBinary(kFeedPasswordKeyValue, stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, std::vector<BYTE>(a.begin(), a.end()));
    struct stat st;
    ASSERT_EQ(stat((root.path() + "/config/hkcu.db").c_str(), &st), 0);
    // Only the owner may read or write the hive.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What one accessor encrypts with it, another reads back.
    CAESEncRegKey writer(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\1", "3");
    ASSERT_EQ(SetFeedPasswordKey(writer), ERROR_SUCCESS);
    ASSERT_EQ(writer.WriteString("hunter2", Protection::Encrypted), ERROR_SUCCESS);
    CAESEncRegKey reader(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\1", "3");
    ASSERT_EQ(SetFeedPasswordKey(reader), ERROR_SUCCESS);
    std::string out;
    EXPECT_EQ(reader.ReadString(out, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(out, "hunter2");
}

TEST(FeedPasswordKey, ADamagedValueIsReportedAndLeftAlone) {
    paths::testing::TempRoot root;
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kFeedPasswordKeyKey), ERROR_SUCCESS);
    const BYTE shortKey[16] = {1};
    // A 16-byte value: the right type but the wrong size.
    ASSERT_EQ(k.SetBinary(kFeedPasswordKeyValue, shortKey, sizeof shortKey), ERROR_SUCCESS);
    FeedPasswordKeyPair pair{};
    pair[0] = 0x55;
    EXPECT_EQ(GetFeedPasswordKeyPair(pair), ERROR_INVALID_DATA);
    // On failure the caller's array is not touched.
    EXPECT_EQ(pair[0], 0x55);
    std::vector<BYTE> stored;
    ASSERT_EQ(k.QueryBinary(kFeedPasswordKeyValue, stored), ERROR_SUCCESS);
    // The damaged value is not replaced with a new pair.
    EXPECT_EQ(stored.size(), 16u);
    CAESEncRegKey accessor;
    EXPECT_EQ(SetFeedPasswordKey(accessor), ERROR_INVALID_DATA);
}

// Processes that need the pair at the same moment all get the same one.
TEST(FeedPasswordKey, ProcessesStartingTogetherShareOnePair) {
    paths::testing::TempRoot root;
    constexpr int kProcesses = 4;
    // ready is a start gate: each child blocks reading it until the parent closes the write end
    // and the read returns 0. results carries each child's 32 bytes back.
    int ready[2], results[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char go;
            // The child's copy of the write end must be closed too, or its read would never see
            // end of file.
            close(ready[1]);
            if (read(ready[0], &go, 1) != 0)
                _exit(3);
            FeedPasswordKeyPair pair{};
            if (GetFeedPasswordKeyPair(pair) != ERROR_SUCCESS)
                _exit(1);
            // A 32-byte pipe write is below PIPE_BUF, so it is atomic and the pairs cannot
            // interleave. Exit code 1 means the call failed and 2 means a short write.
            _exit(write(results[1], pair.data(), pair.size()) == 32 ? 0 : 2);
        }
        children.push_back(pid);
    }
    close(ready[0]);
    // Once every write end of ready is closed, all the children are released at the same moment.
    close(ready[1]);
    // Closing the parent's write end of results lets a missing result show up as a short read
    // instead of a hang.
    close(results[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<FeedPasswordKeyPair> pairs(kProcesses);
    for (auto& p : pairs)
        ASSERT_EQ(read(results[0], p.data(), p.size()), 32);
    close(results[0]);
    for (const auto& p : pairs)
        EXPECT_EQ(p, pairs[0]);
    FeedPasswordKeyPair mine{};
    // The parent's own call must find the same pair that the children stored.
    ASSERT_EQ(GetFeedPasswordKeyPair(mine), ERROR_SUCCESS);
    EXPECT_EQ(mine, pairs[0]);
}

} // namespace
