/*
 * Tests the status line in both directions, the name rules, and the claim lock between two
 * ServiceDaemon objects in one process. The claim test creates a TempRoot before touching the
 * service files and expects no lock at its start.
 */
#include "platform/services/ServiceFiles.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/services/ServiceDaemon.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune::services {
namespace {

TEST(ServiceStatusLine, FormatsAndParsesEveryState) {
    struct Case {
        const char* line;
        DWORD state, exitCode, checkPoint, waitHint;
    } cases[] = {
        {"START_PENDING 200000 7", SERVICE_START_PENDING, 0, 7, 200000},
        {"RUNNING", SERVICE_RUNNING, 0, 0, 0},
        {"STOPPED 31", SERVICE_STOPPED, 31, 0, 0},
    };
    for (const auto& c : cases) {
        auto s = ParseServiceStatus(c.line);
        ASSERT_TRUE(s) << c.line;
        EXPECT_EQ(s->CurrentState, c.state) << c.line;
        EXPECT_EQ(s->Win32ExitCode, c.exitCode) << c.line;
        EXPECT_EQ(s->CheckPoint, c.checkPoint) << c.line;
        EXPECT_EQ(s->WaitHint, c.waitHint) << c.line;
        // Each good line must parse into its fields and format back into the same text.
        EXPECT_EQ(FormatServiceStatus(*s), c.line);
    }
    // The bad lines are: empty, a trailing word, a missing checkpoint, a negative code, an unknown
    // state and a wait hint one past 32 bits.
    for (const char* bad : {"", "RUNNING x", "START_PENDING 5", "STOPPED -1", "WAITING 1",
                            "START_PENDING 4294967296 0"})
        EXPECT_FALSE(ParseServiceStatus(bad)) << bad;
}

TEST(ServiceName, RefusesNamesThatLeaveTheirPlace) {
    EXPECT_TRUE(IsValidServiceName("kestrunefsd"));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", "a\n"})
        EXPECT_FALSE(IsValidServiceName(bad)) << bad;
}

TEST(ServiceDaemonClaim, SecondClaimSeesTheHolderAndTheLockEndsWithItsOwner) {
    paths::testing::TempRoot root;
    std::string error;
    EXPECT_FALSE(ServiceLockHolder("svc"));
    {
        ServiceDaemon first("svc");
        ASSERT_EQ(first.ClaimName(&error), ServiceDaemon::Claim::Claimed) << error;
        ASSERT_TRUE(ServiceLockHolder("svc"));
        EXPECT_EQ(*ServiceLockHolder("svc"), ::getpid());

        ServiceDaemon second("svc");
        pid_t holder = 0;
        // Both objects live in this process, yet the open-file-description lock still refuses the
        // second, and the holder read back is this process's own id.
        EXPECT_EQ(second.ClaimName(&error, &holder), ServiceDaemon::Claim::AlreadyRunning);
        EXPECT_EQ(holder, ::getpid());
        EXPECT_FALSE(second.ReportRunning()) << "an unclaimed daemon reports nothing";

        // Only the claimed object writes, so the status file then carries its checkpoint 2.
        EXPECT_TRUE(first.ReportStartPending(5000, 2));
        auto s = ReadServiceStatusFile("svc");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->CurrentState, SERVICE_START_PENDING);
        EXPECT_EQ(s->CheckPoint, 2u);
    }
    EXPECT_FALSE(ServiceLockHolder("svc"));
}

} // namespace
} // namespace kestrune::services
