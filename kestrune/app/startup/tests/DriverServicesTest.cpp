/*
 * Tests for installing and starting the two driver services through a scripted service manager.
 * FakeManager records each call as text and answers from its fields, setting the thread's last
 * error on failure as the system calls do. FakeClock makes time pass only by the sleeps it
 * records, and Lines collects the log's text. The tests check the order of manager calls, the
 * config a missing entry is created with, the log line of each failing step, and how the
 * start-pending wait is timed from the wait hint.
 */
#include "kestrune/app/startup/DriverServices.h"

#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace kestrune::startup {
namespace {

using namespace services;

class FakeManager : public IServiceManager {
public:
    BOOL OpenManager(DWORD access) override {
        // Only an open that asks to create services counts as the write open. Its success is what
        // allows CreateService later, so after a read-only open CreateService answers access
        // denied.
        const bool write = (access & SC_MANAGER_CREATE_SERVICE) != 0;
        calls.push_back(write ? "OpenManager to create" : "OpenManager");
        canCreate = write && managerWriteError == 0;
        return Result(write ? managerWriteError : managerError);
    }
    BOOL OpenService(const std::string& name, DWORD) override {
        calls.push_back("OpenService " + name);
        // An entry exists only after a successful CreateService, or when a test puts its name in
        // created.
        return Result(created.count(name) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST);
    }
    BOOL CreateService(const ServiceConfig& config) override {
        calls.push_back("CreateService " + config.Name);
        if (!canCreate)
            return Result(ERROR_ACCESS_DENIED);
        // The config is recorded even when createError makes the creation fail.
        configs.push_back(config);
        if (createError == 0)
            created[config.Name] = true;
        return Result(createError);
    }
    BOOL StartService(const std::string& name) override {
        calls.push_back("StartService " + name);
        auto it = startErrors.find(name);
        return Result(it == startErrors.end() ? 0 : it->second);
    }
    BOOL QueryStatus(const std::string& name, ServiceStatus& status) override {
        calls.push_back("QueryStatus " + name);
        // An empty queue makes the status unreadable.
        if (states.empty())
            return Result(ERROR_ACCESS_DENIED);
        status = states.front();
        // The last status stays in the queue, so it repeats for every later query; e.g. {Pending,
        // Running} answers Pending once and then Running from then on.
        if (states.size() > 1)
            states.pop_front();
        return TRUE;
    }

    // Zero means success; any other code becomes the last error that the code under test reads,
    // e.g. 5 for access denied.
    static BOOL Result(DWORD error) {
        if (error == 0)
            return TRUE;
        SetLastError(error);
        return FALSE;
    }

    DWORD managerError = 0;
    DWORD managerWriteError = 0; // the machine's entries cannot be written
    bool canCreate = false;
    DWORD createError = 0;
    std::map<std::string, DWORD> startErrors;
    std::map<std::string, bool> created;
    // Defaults to one Running status, so a started service is seen as running at the first query.
    std::deque<ServiceStatus> states{Running()};
    std::vector<std::string> calls;
    std::vector<ServiceConfig> configs;

    static ServiceStatus Running() {
        ServiceStatus s;
        s.CurrentState = SERVICE_RUNNING;
        return s;
    }
    static ServiceStatus Pending(DWORD hint, DWORD checkPoint) {
        ServiceStatus s;
        s.CurrentState = SERVICE_START_PENDING;
        s.WaitHint = hint;
        s.CheckPoint = checkPoint;
        return s;
    }
};

class FakeClock : public IStartupClock {
public:
    std::uint64_t NowMs() override { return now; }
    void SleepMs(DWORD ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    std::uint64_t now = 50000;
    std::vector<DWORD> sleeps;
};

class Lines : public ILogReceiver {
public:
    void Receive(const char* text) override { all += text; }
    bool Has(const std::string& part) const { return all.find(part) != std::string::npos; }
    std::string all;
};

class DriverServicesTest : public ::testing::Test {
protected:
    DriverServicesTest() {
        // The log is switched on and feeds Lines, so each test reads what the code under test
        // wrote.
        log.Enable(TRUE);
        log.SetReceiver(&lines);
    }
    BOOL Install(const std::string& name = "kestrunefsd") {
        // The last field is the folder the service program is looked for in; a created entry's
        // binary path is this folder plus the service name.
        DriverServiceContext c{manager, clock, log, "/opt/kestrune/bin"};
        return InstallAndStartDriverService(name, kDriverServiceDisplayName, c);
    }
    FakeManager manager;
    FakeClock clock;
    CApplicationLog log;
    Lines lines;
};

TEST_F(DriverServicesTest, MissingEntryIsCreatedForTheProgramBesideKestruneThenStarted) {
    EXPECT_TRUE(Install());
    ASSERT_EQ(manager.configs.size(), 1u);
    const auto& c = manager.configs[0];
    EXPECT_EQ(c.Name, "kestrunefsd");
    EXPECT_EQ(c.DisplayName, "Kestrune File System Service");
    EXPECT_EQ(c.BinaryPath, "/opt/kestrune/bin/kestrunefsd");
    EXPECT_EQ(c.ServiceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(c.StartType, SERVICE_DEMAND_START);
    EXPECT_EQ(c.ErrorControl, SERVICE_ERROR_NORMAL);
    // A missing entry takes a read-only open and a lookup, then a second open to create, the
    // creation, the start, and one status query that finds the service running at once.
    EXPECT_EQ(manager.calls,
              (std::vector<std::string>{"OpenManager", "OpenService kestrunefsd",
                                        "OpenManager to create", "CreateService kestrunefsd",
                                        "StartService kestrunefsd", "QueryStatus kestrunefsd"}));
    EXPECT_TRUE(lines.Has("SYSTEM: Started kestrunefsd service successfully."));
    // Running at the first query means there is no sleep at all.
    EXPECT_TRUE(clock.sleeps.empty());
}

// An installed entry is only read: a user who may not write the machine's
// entries starts the services all the same.
TEST_F(DriverServicesTest, InstalledEntriesAreOnlyRead) {
    manager.created["kestrunefsd"] = true;
    manager.created["kestrunefd"] = true;
    // Any open to create would fail here; the expected calls show that none is made when both
    // entries exist.
    manager.managerWriteError = ERROR_ACCESS_DENIED;
    DriverServiceContext c{manager, clock, log, "/opt/kestrune/bin"};
    EXPECT_TRUE(StartDriverServices(c));
    // The file-system service comes first, then the second service, each by the same open, lookup,
    // start and query.
    EXPECT_EQ(manager.calls,
              (std::vector<std::string>{"OpenManager", "OpenService kestrunefsd",
                                        "StartService kestrunefsd", "QueryStatus kestrunefsd",
                                        "OpenManager", "OpenService kestrunefd",
                                        "StartService kestrunefd", "QueryStatus kestrunefd"}));

    // Without the entries such a user gets the line that names the service.
    FakeManager bare;
    bare.managerWriteError = ERROR_ACCESS_DENIED;
    DriverServiceContext c2{bare, clock, log, "/opt/kestrune/bin"};
    EXPECT_FALSE(StartDriverServices(c2));
    // One more write makes the held failure line reach Lines before the check.
    log.Write("end");
    EXPECT_TRUE(lines.Has("SYSTEM: Fatal error, cannot open service kestrunefsd (5)! Check your "
                          "installation and your user access rights."))
        << lines.all;
    // The creation fails at the write open, so no config is recorded.
    EXPECT_TRUE(bare.configs.empty());
}

TEST_F(DriverServicesTest, AlreadyRunningCountsAsStarted) {
    manager.created["kestrunefsd"] = true;
    // ERROR_SERVICE_ALREADY_RUNNING from the start is taken as success, and the existing entry is
    // not created again.
    manager.startErrors["kestrunefsd"] = ERROR_SERVICE_ALREADY_RUNNING;
    EXPECT_TRUE(Install());
    EXPECT_TRUE(manager.configs.empty());
    EXPECT_TRUE(lines.Has("SYSTEM: Started kestrunefsd service successfully."));
}

TEST_F(DriverServicesTest, EachFailingStepLogsItsLineAndStops) {
    // Each row breaks one step: the manager open, the creation, the start (error 2, or 1067, which
    // the line shows as hex 42b) or the status query. Every case must fail and must log no success
    // line.
    struct Case {
        DWORD managerError, createError, startError;
        bool statusReadable;
        const char* line;
    } cases[] = {
        {5, 0, 0, true,
         "Fatal error, cannot open service manager (5)! Check your installation and your user "
         "access rights."},
        {0, 5, 0, true,
         "SYSTEM: Fatal error, cannot open service kestrunefsd (5)! Check your installation and "
         "your user access rights."},
        {0, 0, 2, true,
         "SYSTEM: Fatal error, cannot start service kestrunefsd (2)! Check your installation and "
         "your user access rights."},
        {0, 0, 1067, true, "cannot start service kestrunefsd (42b)!"},
        {0, 0, 0, false, "SYSTEM: Fatal error, cannot query service status (5)!"},
    };
    for (const auto& c : cases) {
        FakeManager m;
        m.managerError = c.managerError;
        m.createError = c.createError;
        if (c.startError)
            m.startErrors["kestrunefsd"] = c.startError;
        // An emptied queue makes QueryStatus fail with access denied, code 5.
        if (!c.statusReadable)
            m.states.clear();
        Lines l;
        CApplicationLog lg;
        lg.Enable(TRUE);
        lg.SetReceiver(&l);
        // Each case gets its own manager, log and receiver, so no line from an earlier case can
        // satisfy the check.
        DriverServiceContext ctx{m, clock, lg, "/opt/kestrune/bin"};
        EXPECT_FALSE(InstallAndStartDriverService("kestrunefsd", kDriverServiceDisplayName, ctx))
            << c.line;
        lg.Write("end"); // hands the held lines over
        EXPECT_TRUE(l.Has(c.line)) << l.all;
        EXPECT_FALSE(l.Has("successfully")) << c.line;
    }
}

TEST_F(DriverServicesTest, WaitHintSetsTheWaitAndItsLimit) {
    // No hint: one 1 s wait, and no progress ends it.
    manager.states = {FakeManager::Pending(0, 1)};
    EXPECT_FALSE(Install());
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>{1000});
    log.Write("end");
    EXPECT_TRUE(lines.Has("SYSTEM: Fatal error, service kestrunefsd not started ("));
    EXPECT_TRUE(lines.Has(")! Current state: 2, exit code: 0.")) << lines.all;

    // A long hint waits 10 s a round; progress keeps it waiting until it runs.
    clock.sleeps.clear();
    // Hint 200000 ms: a tenth would be 20 s, but each round waits 10 s. Checkpoints 1, 2 and 3
    // each count as progress, and Running at the fourth query ends the wait after three sleeps.
    manager.states = {FakeManager::Pending(200000, 1), FakeManager::Pending(200000, 2),
                      FakeManager::Pending(200000, 3), FakeManager::Running()};
    EXPECT_TRUE(Install());
    EXPECT_EQ(clock.sleeps, (std::vector<DWORD>{10000, 10000, 10000}));

    // A middle hint: a tenth of it per round, given up once more than the
    // hint passed since the last progress.
    clock.sleeps.clear();
    // Hint 25000 ms gives 2500 ms a round. Checkpoint 2 arrives at 2.5 s and then repeats. After
    // eleven sleeps exactly 25 s have passed since that progress, which is not yet more than the
    // hint; the twelfth brings 27.5 s and ends the wait.
    manager.states = {FakeManager::Pending(25000, 1), FakeManager::Pending(25000, 2)};
    EXPECT_FALSE(Install());
    EXPECT_EQ(clock.sleeps, std::vector<DWORD>(12, 2500));
}

TEST_F(DriverServicesTest, VirtualDiskStartsOnlyAfterTheFilter) {
    // When the first service fails to start, no later call names the second one.
    manager.startErrors["kestrunefsd"] = 2;
    DriverServiceContext c{manager, clock, log, "/opt/kestrune/bin"};
    EXPECT_FALSE(StartDriverServices(c));
    for (const auto& call : manager.calls)
        EXPECT_EQ(call.find("kestrunefd"), std::string::npos) << call;

    FakeManager both;
    DriverServiceContext c2{both, clock, log, "/opt/kestrune/bin"};
    EXPECT_TRUE(StartDriverServices(c2));
    ASSERT_EQ(both.configs.size(), 2u);
    EXPECT_EQ(both.configs[0].Name, "kestrunefsd");
    EXPECT_EQ(both.configs[1].Name, "kestrunefd");
    // The second entry is created with the same display name as the first.
    EXPECT_EQ(both.configs[1].DisplayName, "Kestrune File System Service");
}

} // namespace
} // namespace kestrune::startup
