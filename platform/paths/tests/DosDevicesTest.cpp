/*
 * Tests the drive-letter table of DefineDosDevice, QueryDosDevice and DriveRoot, each test against
 * a fresh KESTRUNE_ROOT from TempRoot so that no letter carries over from another test. The tests
 * cover defining, replacing and removing letters, the fixed C: drive, refused names and targets,
 * the two roots one letter gives, reads inside snapshots, and definitions made by another process.
 */
#include "platform/paths/DosDevices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths/testing/TempRoot.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {
namespace {

class DosDevicesTest : public ::testing::Test {
protected:
    testing::TempRoot root;
};

TEST_F(DosDevicesTest, DefineQueryReplaceRemove) {
    // A letter never defined gives nothing, with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(QueryDosDevice("K:"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, "K:", "\\Device\\kestrunefd\\kestrunefd0"));
    // Letter names match in either case: a letter defined as "K:" is found as "k:".
    EXPECT_EQ(QueryDosDevice("k:").value_or(""), "\\Device\\kestrunefd\\kestrunefd0");

    // Defining a letter again without flags replaces the earlier target.
    ASSERT_TRUE(DefineDosDevice(0, "k:", "/srv/plain"));
    EXPECT_EQ(QueryDosDevice("K:").value_or(""), "/srv/plain");

    ASSERT_TRUE(DefineDosDevice(DDD_REMOVE_DEFINITION, "K:", ""));
    EXPECT_FALSE(QueryDosDevice("K:"));
    // A second removal finds nothing and fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DefineDosDevice(DDD_REMOVE_DEFINITION, "K:", ""));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DosDevicesTest, ExactMatchRemoveLeavesAnotherDefinition) {
    ASSERT_TRUE(DefineDosDevice(0, "M:", "/a"));
    // With DDD_EXACT_MATCH_ON_REMOVE a definition is removed only when the target given equals it,
    // so "/b" leaves "/a" in place.
    EXPECT_FALSE(DefineDosDevice(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "M:", "/b"));
    EXPECT_EQ(QueryDosDevice("M:").value_or(""), "/a");
    EXPECT_TRUE(DefineDosDevice(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, "M:", "/a"));
    EXPECT_FALSE(QueryDosDevice("M:"));
}

TEST_F(DosDevicesTest, SystemDriveIsAlwaysThereAndFixed) {
    // C: maps to "/" without being defined, and can be neither replaced nor removed.
    EXPECT_EQ(QueryDosDevice("C:").value_or(""), "/");
    EXPECT_FALSE(DefineDosDevice(0, "C:", "/x"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DefineDosDevice(DDD_REMOVE_DEFINITION, "C:", ""));
    EXPECT_EQ(DriveRoot('C', DriveView::User).value_or(""), "/");
    EXPECT_EQ(DriveRoot('c', DriveView::Engine).value_or(""), "/");
}

TEST_F(DosDevicesTest, BadNamesAndTargetsAreRefused) {
    // A name must be exactly one letter followed by ":". A digit, "@", a doubled letter, a
    // trailing backslash or a missing colon is refused.
    for (const char* name : {"", "K", "K:\\", "KK:", "1:", "@:", "K;"}) {
        EXPECT_FALSE(DefineDosDevice(0, name, "/a")) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
        EXPECT_FALSE(QueryDosDevice(name)) << name;
    }
    // A raw target must be the kestrunefd device with a number and nothing after it. An empty,
    // relative or other-device target is refused.
    for (const char* target : {"", "relative/folder", "\\Device\\kestrunefd\\kestrunefd",
                               "\\Device\\kestrunefd\\kestrunefd0x", "\\Device\\Other0"}) {
        EXPECT_FALSE(DefineDosDevice(DDD_RAW_TARGET_PATH, "K:", target)) << target;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << target;
    }
    EXPECT_FALSE(QueryDosDevice("K:"));
}

TEST_F(DosDevicesTest, TwoViewsOfALetter) {
    ASSERT_TRUE(DefineDosDevice(DDD_RAW_TARGET_PATH, "x:", "\\Device\\kestrunefd\\kestrunefd3"));
    // A device target gives two roots: the user view is root/drives/<upper-case letter>, and the
    // engine view is root/run/backing/<device number>, so kestrunefd3 gives ".../run/backing/3".
    EXPECT_EQ(DriveRoot('x', DriveView::User).value_or(""), root.path() + "/drives/X");
    EXPECT_EQ(DriveRoot('X', DriveView::Engine).value_or(""), root.path() + "/run/backing/3");

    ASSERT_TRUE(DefineDosDevice(0, "Y:", "/srv/folder"));
    EXPECT_EQ(DriveRoot('Y', DriveView::User).value_or(""), "/srv/folder");
    EXPECT_EQ(DriveRoot('Y', DriveView::Engine).value_or(""), "/srv/folder");

    // DriveRoot reports a missing letter as ERROR_PATH_NOT_FOUND, whereas QueryDosDevice reports
    // ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(DriveRoot('Z', DriveView::Engine));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Inside a snapshot a letter's link is read once: a change made by another
// process shows after the snapshot ends, one made by this thread at once.
TEST_F(DosDevicesTest, SnapshotReadsEachLetterOnce) {
    ASSERT_TRUE(DefineDosDevice(0, "Y:", "/srv/one"));
    // Each letter is a symbolic link named with its lower-case letter, so replacing the link by
    // hand stands for a change made by another process.
    const std::string link = DosDevicesDir() + "/y:";
    {
        DriveLetterSnapshot snapshot;
        EXPECT_EQ(DriveRoot('Y', DriveView::Engine).value_or(""), "/srv/one");
        // Another process's change (the link replaced behind our back).
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink("/srv/two", link.c_str()), 0);
        EXPECT_EQ(DriveRoot('y', DriveView::Engine).value_or(""), "/srv/one");
        {
            DriveLetterSnapshot nested;
            // In the nested snapshot the user view reads the link afresh, while the engine view
            // keeps what the outer snapshot read.
            EXPECT_EQ(DriveRoot('Y', DriveView::User).value_or(""), "/srv/two");
            EXPECT_EQ(DriveRoot('Y', DriveView::Engine).value_or(""), "/srv/one");
        }
        EXPECT_FALSE(DriveRoot('Z', DriveView::Engine));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
        // A definition made through DefineDosDevice inside the snapshot shows at once.
        ASSERT_TRUE(DefineDosDevice(0, "Y:", "/srv/three"));
        EXPECT_EQ(DriveRoot('Y', DriveView::Engine).value_or(""), "/srv/three");
        ASSERT_EQ(::unlink(link.c_str()), 0);
        ASSERT_EQ(::symlink("/srv/four", link.c_str()), 0);
    }
    // Once the snapshot ends, the link is read again and the hand-made change shows.
    EXPECT_EQ(DriveRoot('Y', DriveView::Engine).value_or(""), "/srv/four");
}

TEST_F(DosDevicesTest, TableIsSharedWithOtherProcesses) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit, so it runs no exit handlers or destructors of the test process.
    // Its exit code carries the result.
    if (child == 0)
        _exit(DefineDosDevice(DDD_RAW_TARGET_PATH, "Q:", "\\Device\\kestrunefd\\kestrunefd0") ? 0
                                                                                              : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent sees the child's letter, so the table is kept below the root and is not private
    // to a process.
    EXPECT_EQ(QueryDosDevice("Q:").value_or(""), "\\Device\\kestrunefd\\kestrunefd0");
}

} // namespace
} // namespace kestrune::paths
