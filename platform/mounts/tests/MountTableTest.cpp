/*
 * Checks the escape decoding and the mount-point and type lookups against the real table of the
 * host.
 */
#include "platform/mounts/MountTable.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace kestrune;

// A short escape and one with non-octal digits must come through unchanged.
TEST(MountTable, EscapesOfTheTableAreUndone) {
    struct Case {
        const char* field;
        const char* path;
    } cases[] = {
        {"/plain", "/plain"},
        {"/a\\040b", "/a b"},
        {"/tab\\011x", "/tab\tx"},
        {"/back\\134slash", "/back\\slash"},
        {"/end\\040", "/end "},
        {"/short\\04", "/short\\04"},
        {"/not\\999octal", "/not\\999octal"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mounts::UnescapeMountField(c.field), c.path) << c.field;
}

// Relies on "/" and "/proc" being mounted on the host running the test.
TEST(MountTable, MountPointsAsListedOrReachedThroughALink) {
    const auto points = mounts::MountPoints();
    EXPECT_NE(std::find(points.begin(), points.end(), "/"), points.end());
    EXPECT_TRUE(mounts::IsMountPoint("/"));
    EXPECT_TRUE(mounts::IsMountPoint("/proc"));

    paths::testing::TempRoot root;
    const std::string plain = root.MakeDir("plain");
    EXPECT_FALSE(mounts::IsMountPoint(plain));
    EXPECT_FALSE(mounts::IsMountPoint(root.path() + "/missing"));
    EXPECT_FALSE(mounts::IsMountPoint(""));
    const std::string link = root.path() + "/proc-link";
    ASSERT_EQ(::symlink("/proc", link.c_str()), 0);
    // The link is not listed itself, so it is found only through its resolved path, /proc.
    EXPECT_TRUE(mounts::IsMountPoint(link));
    EXPECT_TRUE(mounts::IsMountPoint(plain + "/../proc-link"));

    EXPECT_EQ(mounts::FileSystemTypeOf("/proc"), "proc");
    // A plain folder is not a mount point, so no type is given.
    EXPECT_EQ(mounts::FileSystemTypeOf(plain), "");
}
