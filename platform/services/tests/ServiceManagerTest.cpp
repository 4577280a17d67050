/*
 * Tests ServiceManager end to end against the registry and a real service program found under
 * KESTRUNE_BIN_DIR. Each test gets a TempRoot and a manager opened with full access in SetUp.
 * KESTRUNE_TEST_SERVICE selects how the test program behaves, and TearDown ends any service a test
 * left running, so the next test starts without a lock. The cases cover writing entries, a
 * detached start and its status, pending reports, start failures, refusal of programs others can
 * change, and OpenManager's access checks.
 */
#include "platform/services/ServiceManager.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::services {
namespace {

std::string TestServiceProgram() {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    // Without KESTRUNE_BIN_DIR the program is looked for in the current folder.
    return std::string(bin ? bin : ".") + "/kestrune-test-service";
}

class ServiceManagerTest : public ::testing::Test {
protected:
    // The mode variable is unset for every test, so a mode one test set does not carry into the
    // next.
    void SetUp() override {
        ::setenv("KESTRUNE_TEST_SERVICE_NAME", "testsvc", 1);
        ::unsetenv("KESTRUNE_TEST_SERVICE");
        ASSERT_TRUE(manager_.OpenManager(SC_MANAGER_ALL_ACCESS));
    }
    // Ends the service's process by its id and waits until its lock is gone.
    void TearDown() override { EndService("testsvc"); }

    // Waits at most 10 s, polling every 5 ms. A holder of 0 is skipped because kill with pid 0
    // would signal the test's own process group.
    static void EndService(const std::string& name) {
        auto holder = ServiceLockHolder(name);
        if (!holder || *holder <= 0)
            return;
        ::kill(*holder, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ServiceLockHolder(name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ServiceLockHolder(name))
            ::kill(*holder, SIGKILL);
    }

    ServiceConfig Config(const std::string& program = TestServiceProgram()) {
        ServiceConfig c;
        c.Name = "testsvc";
        c.DisplayName = "Test Service";
        c.BinaryPath = program;
        return c;
    }

    paths::testing::TempRoot root_;
    ServiceManager manager_;
};

TEST_F(ServiceManagerTest, CreateWritesTheEntryOnceAndOpenFindsIt) {
    // Before creation there is no entry, so OpenService fails with 1060.
    EXPECT_FALSE(manager_.OpenService("testsvc", SERVICE_ALL_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    ASSERT_TRUE(manager_.CreateService(Config()));

    // Reads the entry back directly to check every value CreateService writes, including the
    // ServiceConfig defaults.
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\testsvc"),
              ERROR_SUCCESS);
    DWORD type = 0, start = 0, errorControl = 0;
    std::string image, display;
    EXPECT_EQ(key.QueryDWORD("Type", type), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryDWORD("Start", start), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryDWORD("ErrorControl", errorControl), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryString("ImagePath", image), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryString("DisplayName", display), ERROR_SUCCESS);
    EXPECT_EQ(type, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(start, SERVICE_DEMAND_START);
    EXPECT_EQ(errorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(image, TestServiceProgram());
    EXPECT_EQ(display, "Test Service");

    EXPECT_TRUE(manager_.OpenService("testsvc", SERVICE_ALL_ACCESS));
    // A second create of the same name fails and leaves the first entry in place.
    EXPECT_FALSE(manager_.CreateService(Config()));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

    auto bad = Config();
    // A backslash would make a key path reaching beyond this entry's own key, so the name is
    // refused before any key is made.
    bad.Name = "..\\Other";
    EXPECT_FALSE(manager_.CreateService(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(ServiceManagerTest, StartRunsTheProgramDetachedAndASecondStartFindsItRunning) {
    ASSERT_TRUE(manager_.CreateService(Config()));
    ServiceStatus status;
    // A service created but never started shows STOPPED, with exit code 1077.
    ASSERT_TRUE(manager_.QueryStatus("testsvc", status));
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);

    ASSERT_TRUE(manager_.StartService("testsvc")) << GetLastError();
    auto holder = ServiceLockHolder("testsvc");
    ASSERT_TRUE(holder);
    // The holder is the spawned program, not the test.
    EXPECT_NE(*holder, ::getpid());
    EXPECT_EQ(::getsid(*holder), *holder) << "the service runs in a session of its own";

    // It reports running right after its claim.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls without sleeping until the service reports RUNNING or 10 s pass. The program writes
    // its status after its claim, so StartService can return first.
    do {
        ASSERT_TRUE(manager_.QueryStatus("testsvc", status));
    } while (status.CurrentState != SERVICE_RUNNING && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status.CurrentState, SERVICE_RUNNING);

    // The lock is found before any spawn, so the running process stays the only holder.
    EXPECT_FALSE(manager_.StartService("testsvc"));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(*ServiceLockHolder("testsvc"), *holder) << "no second process";

    // The expected exit code 0 relies on the program reporting STOPPED 0 as it ends; without that
    // report QueryStatus would give 1077 or 1067.
    EndService("testsvc");
    ASSERT_TRUE(manager_.QueryStatus("testsvc", status));
    EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.Win32ExitCode, 0u);
}

TEST_F(ServiceManagerTest, PendingStartShowsWaitHintAndCheckpoint) {
    ::setenv("KESTRUNE_TEST_SERVICE", "pending", 1);
    ASSERT_TRUE(manager_.CreateService(Config()));
    ASSERT_TRUE(manager_.StartService("testsvc"));
    ServiceStatus status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_TRUE(manager_.QueryStatus("testsvc", status));
    } while (status.CheckPoint != 7 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status.CurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(status.WaitHint, 200000u);
    EXPECT_EQ(status.CheckPoint, 7u);
}

TEST_F(ServiceManagerTest, ServicesThatDoNotStartSayWhy) {
    // No program where the entry points.
    ASSERT_TRUE(manager_.CreateService(Config(root_.path() + "/missing")));
    EXPECT_FALSE(manager_.StartService("testsvc"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A program that ends before it claims its name.
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\testsvc",
                       KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // ImagePath is rewritten in place, because a second CreateService of the same name would fail
    // with ERROR_SERVICE_EXISTS.
    ASSERT_EQ(key.SetString("ImagePath", TestServiceProgram(), REG_EXPAND_SZ), ERROR_SUCCESS);
    ::setenv("KESTRUNE_TEST_SERVICE", "exit", 1);
    // The exit mode ends before it claims and leaves no failing status, so the start fails with
    // 1067 and no lock remains.
    EXPECT_FALSE(manager_.StartService("testsvc"));
    EXPECT_EQ(GetLastError(), ERROR_PROCESS_ABORTED);
    EXPECT_FALSE(ServiceLockHolder("testsvc"));

    // A program that claims its name, then fails with its own code.
    ::setenv("KESTRUNE_TEST_SERVICE", "fail", 1);
    // Whether StartService sees the claim before the program ends depends on timing, so both
    // outcomes are accepted, each with code 31.
    if (manager_.StartService("testsvc")) {
        // It claimed before it failed: the state tells.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the lock to go, so QueryStatus reads the final STOPPED line rather than the
        // claimed state.
        while (ServiceLockHolder("testsvc") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ServiceStatus status;
        ASSERT_TRUE(manager_.QueryStatus("testsvc", status));
        EXPECT_EQ(status.CurrentState, SERVICE_STOPPED);
        EXPECT_EQ(status.Win32ExitCode, 31u);
    } else {
        EXPECT_EQ(GetLastError(), 31u);
    }

    // An unknown name fails at the entry lookup, before any program check.
    EXPECT_FALSE(manager_.StartService("nosuch"));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A program that someone else could change, or put in its place, is not
// run: it would run as the user who starts the service.
TEST_F(ServiceManagerTest, ProgramsOthersCanChangeAreNotRun) {
    const std::string marker = root_.path() + "/ran";
    const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
    // The three cases are a program in a folder anyone can write, a program anyone can write, and
    // a program its group can write; closed keeps the mode MakeDir gives it.
    const std::string shared = root_.MakeDir("shared");
    ::chmod(shared.c_str(), 0777);
    const std::string closed = root_.MakeDir("closed");
    struct {
        std::string program;
        mode_t mode;
    } cases[] = {{shared + "/program", 0755}, {closed + "/program", 0777}, {closed + "/g", 0775}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        FILE* f = std::fopen(c.program.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script.c_str(), f);
        std::fclose(f);
        ::chmod(c.program.c_str(), c.mode);
        RegKey parent;
        ASSERT_EQ(parent.Open(HKEY_LOCAL_MACHINE, kServicesKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        // The entry is removed before each case, so CreateService can write it again with this
        // program.
        parent.DeleteTree("testsvc");
        ASSERT_TRUE(manager_.CreateService(Config(c.program)));
        EXPECT_FALSE(manager_.StartService("testsvc"));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Waits a little after all refusals, so a program that had been started would have had time to
    // leave its marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a program was run";
}

TEST(ServiceManagerAccess, OnlyAManagerOpenedToCreateWritesEntries) {
    paths::testing::TempRoot root;
    ServiceManager reader;
    // SC_MANAGER_CONNECT lacks SC_MANAGER_CREATE_SERVICE, so CreateService is refused with 5
    // before any key is made.
    ASSERT_TRUE(reader.OpenManager(SC_MANAGER_CONNECT));
    ServiceConfig c;
    c.Name = "testsvc";
    c.BinaryPath = TestServiceProgram();
    EXPECT_FALSE(reader.CreateService(c));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    RegKey key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\testsvc"),
              ERROR_FILE_NOT_FOUND);
}

TEST(ServiceManagerAccess, WriteAccessNeedsAWritableMachineHive) {
    paths::testing::TempRoot root;
    ::setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    ServiceManager manager;
    EXPECT_FALSE(manager.OpenManager(SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ::unsetenv("KESTRUNE_HKLM_READONLY");
    EXPECT_TRUE(manager.OpenManager(SC_MANAGER_ALL_ACCESS));
}

} // namespace
} // namespace kestrune::services
