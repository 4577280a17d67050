/*
 * Drives the module and the process entry with the shared fakes and checks the order of start and
 * stop steps through the recorded events. Each test builds parts whose message loop, shutdown
 * dialog, sleeps and guard release only record events, with a real ServiceController over
 * FakeHost; FakeSteps plays the process steps for the entry's dispatch. Before compares first
 * occurrences, so an order check holds as long as each event first appears at its expected place.
 */
#include "kestrune/app/startup/CRozazurAzuvAvaModule.h"
#include "kestrune/app/startup/KestruneWinMain.h"
#include "kestrune/app/startup/testing/StartupFakes.h"

#include <gtest/gtest.h>

namespace kestrune::startup {
namespace {

using namespace testing;

class ModuleTest : public ::testing::Test {
protected:
    // Parts(false) leaves the module without a main window.
    ModuleParts Parts(bool withWindow = true) {
        ModuleParts p;
        p.MainDialog = withWindow ? &window : nullptr;
        p.Controller = &controller;
        p.Classes = &classes;
        // The loop returns at once, so a run goes straight from serving to shutting down.
        p.MessageLoop = [this] {
            events.Add("loop");
            return 0;
        };
        p.ShowServicesShutdownDialog = [this] {
            events.Add("dialog shown");
            return std::make_unique<FakeShutdownDialog>(events);
        };
        p.Sleep = [this](DWORD ms) { events.Add("sleep " + std::to_string(ms)); };
        p.ReleaseSemaphore = [this] { events.Add("ReleaseSemaphore"); };
        return p;
    }
    // False when either event is missing, so a skipped step fails an order check too.
    bool Before(const std::string& a, const std::string& b) const {
        const int ia = events.Index(a), ib = events.Index(b);
        return ia >= 0 && ib >= 0 && ia < ib;
    }

    Events events;
    FakeHost host{events};
    // Declared after the host it refers to, so the controller is destroyed first and its Stop
    // still finds the host and the events.
    ServiceController controller{host};
    FakeWindow window{events};
    FakeClasses classes{events};
};

TEST_F(ModuleTest, FullRunStartsAndStopsInOrderAndReleasesTheGuardLast) {
    CRozazurAzuvAvaModule module(Parts());
    EXPECT_EQ(module.WinMain("-Embedding"), S_OK);
    // Each pair is one link of the chain a full run must follow: window, driver, class objects,
    // loop, then the stop through the shutdown dialog, the mail feed, the driver's destruction,
    // the revoke and the final pause before the guard is released.
    for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"CreateMainWindow", "CreateDriver K"},
             {"CreateDriver K", "RegisterClassObjects"},
             {"RegisterClassObjects", "ResumeClassObjects"},
             {"ResumeClassObjects", "loop"},
             {"loop", "StopRefreshThread"},
             {"StopRefreshThread", "dialog shown"},
             {"dialog shown", "sleep 300"},
             {"sleep 300", "dialog range 1..10"},
             {"dialog range 1..10", "dialog end 1"},
             {"dialog end 1", "StopMailSync"},
             {"StopMailSync", "driver destroyed"},
             {"driver destroyed", "RevokeClassObjects"},
             {"RevokeClassObjects", "sleep 1000"},
             {"sleep 1000", "ReleaseSemaphore"},
         })
        EXPECT_TRUE(Before(a, b)) << a << " before " << b;
    // The guard release is the very last event of the run.
    EXPECT_EQ(events.List().back(), "ReleaseSemaphore");
}

TEST_F(ModuleTest, FailedClassResumeEndsEverythingStartedBeforeIt) {
    // Resume fails after the driver was made and the classes registered; each of these is undone
    // exactly once.
    classes.resumeResult = E_FAIL;
    CRozazurAzuvAvaModule module(Parts());
    EXPECT_EQ(module.Run(), E_FAIL);
    EXPECT_EQ(events.Index("loop"), -1);
    EXPECT_FALSE(controller.IsRunning());
    EXPECT_EQ(events.Count("driver destroyed"), 1);
    EXPECT_EQ(events.Count("RevokeClassObjects"), 1);
    EXPECT_EQ(events.Count("StopRefreshThread"), 1);
}

TEST_F(ModuleTest, NoWindowMeansNoRunAtAll) {
    CRozazurAzuvAvaModule module(Parts(false));
    // Without a main window the run fails before any driver is made, and the guard is never
    // released.
    EXPECT_EQ(module.WinMain("-CreateImage x"), E_FAIL);
    EXPECT_EQ(host.created, 0);
    EXPECT_EQ(events.Index("loop"), -1);
    EXPECT_EQ(events.Index("ReleaseSemaphore"), -1);

    FakeWindow broken(events);
    // A window that cannot be made fails the run the same way, again with no driver.
    broken.createWorks = false;
    auto parts = Parts();
    parts.MainDialog = &broken;
    CRozazurAzuvAvaModule module2(parts);
    EXPECT_EQ(module2.Run(), E_FAIL);
    EXPECT_EQ(host.created, 0);
}

TEST_F(ModuleTest, NoDriveSkipsTheWaitAndTheStopAndNoClassSkipsThePause) {
    // With no mounted drive and no working assign, Start makes no driver, so there is nothing to
    // wait for or stop; S_FALSE from registration skips the resume and the 1000 ms pause.
    host.mounted = FALSE;
    classes.registerResult = S_FALSE;
    CRozazurAzuvAvaModule module(Parts());
    EXPECT_EQ(module.Run(), S_OK);
    EXPECT_EQ(events.Index("dialog shown"), -1);
    EXPECT_EQ(events.Index("StopMailSync"), -1);
    EXPECT_EQ(events.Index("ResumeClassObjects"), -1);
    EXPECT_EQ(events.Index("sleep 1000"), -1);
    EXPECT_EQ(events.List().back(), "ReleaseSemaphore");
}

// The wait for an idle drive runs where the program says (beside a live
// shutdown dialog), and a quit that must not wait longer ends it before the
// drive is idle; the stop follows as usual.
TEST_F(ModuleTest, TheIdleWaitRunsBesideTheDialogAndEndsWhenItMust) {
    ModuleParts parts = Parts();
    // The hook receives the idle wait and must run it; here it runs inline, with an event on each
    // side.
    parts.RunIdleWait = [this](const std::function<void()>& wait) {
        events.Add("wait begins");
        wait();
        events.Add("wait ends");
    };
    int asked = 0;
    // Answers true at the third question, which ends the wait long before the drive is idle.
    parts.IdleWaitMustEnd = [&] { return ++asked == 3; };
    CRozazurAzuvAvaModule module(std::move(parts));
    EXPECT_EQ(module.Run(), S_OK);
    // The drive's clock moves 100 ms a round: far from 10 idle seconds.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(Before("dialog range 1..10", "wait begins"));
    EXPECT_TRUE(Before("wait ends", "dialog end 1"));
    EXPECT_TRUE(Before("dialog end 1", "driver destroyed"));
    EXPECT_EQ(events.List().back(), "ReleaseSemaphore");
}

// A quit asked for during the start (it ended the add-drive dialog) takes
// the exit steps without serving anything first: a class registration that
// would fail then (the session bus went away meanwhile) is never tried, and
// the run ends with S_OK. Without a quit, and at the revoke of a run, a
// failure stays the run's result.
TEST_F(ModuleTest, AQuitDuringTheStartRegistersNothingAndFailuresStayFailures) {
    struct Case {
        const char* name;
        bool quitDuringStart;
        HRESULT registerResult, revokeResult, expected;
    };
    // The rows cross a quit during the start with a failing registration or revoke, and give the
    // result Run must return.
    for (const Case& c : {
             Case{"quit, bus gone", true, E_FAIL, S_OK, S_OK},
             Case{"quit, bus there", true, S_OK, S_OK, S_OK},
             Case{"no quit, registration fails", false, E_FAIL, S_OK, E_FAIL},
             Case{"no quit, revoke fails", false, S_OK, E_ACCESSDENIED, E_ACCESSDENIED},
         }) {
        SCOPED_TRACE(c.name);
        events.Clear();
        classes.registerResult = c.registerResult;
        classes.revokeResult = c.revokeResult;
        ModuleParts parts = Parts();
        int asked = 0;
        // Asked once per run, after the driver was created; the answer decides whether class
        // registration is tried at all.
        parts.QuitRequested = [&] {
            ++asked;
            // Asked after the start has made the drive's service.
            EXPECT_GE(events.Index("CreateDriver K"), 0);
            return c.quitDuringStart;
        };
        CRozazurAzuvAvaModule module(std::move(parts));
        EXPECT_EQ(module.Run(), c.expected);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(events.Count("RegisterClassObjects"), c.quitDuringStart ? 0 : 1);
        // A revoke follows only a registration that was tried and succeeded.
        EXPECT_EQ(events.Count("RevokeClassObjects"),
                  !c.quitDuringStart && SUCCEEDED(c.registerResult) ? 1 : 0);
        // Whatever the result, the drive's service was stopped; a start that
        // failed ends without the exit steps.
        EXPECT_FALSE(controller.IsRunning());
        EXPECT_EQ(events.Count("driver destroyed"), 1);
        // A failed registration without a quit ends the run before the exit steps, so the guard is
        // not released.
        const bool startFailed = !c.quitDuringStart && FAILED(c.registerResult);
        EXPECT_EQ(events.Count("ReleaseSemaphore"), startFailed ? 0 : 1);
    }
}

TEST_F(ModuleTest, FailedModuleEndsWithMinusOne) {
    CRozazurAzuvAvaModule module(Parts());
    // A module marked failed returns -1 before it makes its window.
    module.SetFailed();
    EXPECT_EQ(module.WinMain(""), static_cast<HRESULT>(-1));
    EXPECT_EQ(events.Index("CreateMainWindow"), -1);
}

// Process steps that only record themselves. MakeMainDialog gives no window, and CreateImage
// returns 7 so the test can see that value become the exit code.
class FakeSteps : public IProcessSteps {
public:
    FakeSteps(Events& e, CRozazurAzuvAvaModule& m) : events(e), module(m) {}
    int CreateImage() override {
        events.Add("CreateImage");
        return 7;
    }
    void EnableLogWhenStartup() override { events.Add("EnableLog"); }
    void Log(const char* line) override { events.Add(std::string("log: ") + line); }
    BOOL StartDriverServices() override {
        events.Add("StartDriverServices");
        return servicesStart;
    }
    IMainWindow* MakeMainDialog() override {
        events.Add("MakeMainDialog");
        return nullptr;
    }
    BOOL AcquireSemaphore() override {
        events.Add("AcquireSemaphore");
        return semaphoreFree;
    }
    CRozazurAzuvAvaModule& Module() override { return module; }

    Events& events;
    CRozazurAzuvAvaModule& module;
    BOOL servicesStart = TRUE;
    BOOL semaphoreFree = TRUE;
};

TEST_F(ModuleTest, EntryDispatchesOnTheCommandLine) {
    CRozazurAzuvAvaModule module(Parts());
    {
        FakeSteps steps(events, module);
        // "-CreateImage" alone runs only the image step and returns its code.
        EXPECT_EQ(KestruneWinMain("-CreateImage", steps), 7);
        EXPECT_EQ(events.List(), std::vector<std::string>{"CreateImage"});
    }
    {
        Events e;
        FakeSteps steps(e, module);
        // The failed services are logged and the start goes on; a guard held elsewhere then ends
        // the process with 0, right after AcquireSemaphore.
        steps.semaphoreFree = FALSE;
        steps.servicesStart = FALSE;
        EXPECT_EQ(KestruneWinMain("", steps), 0);
        EXPECT_EQ(e.List(),
                  (std::vector<std::string>{
                      "EnableLog", "log: SYSTEM: Kestrune is starting...", "StartDriverServices",
                      "log: SYSTEM: Cannot start core file system services. In case of a just "
                      "done installation, try to reboot your system or contact your system "
                      "administrator.",
                      "MakeMainDialog", "AcquireSemaphore"}));
    }
    {
        // Registration words need none of the full start.
        Events e;
        FakeSteps steps(e, module);
        // A lone registration word, in any case, runs on the module without any process step and
        // makes no driver.
        EXPECT_EQ(KestruneWinMain("/regserver", steps), S_OK);
        EXPECT_TRUE(e.List().empty());
        EXPECT_EQ(events.Count("RegisterServer"), 1);
        EXPECT_EQ(host.created, 0);
    }
    {
        // "-Embedding /UnregServer": the full start's steps, then the word.
        Events e;
        FakeSteps steps(e, module);
        // The full start's steps run first, then the word unregisters the server; no driver is
        // created.
        EXPECT_EQ(KestruneWinMain("-Embedding /UnregServer", steps), S_OK);
        EXPECT_EQ(e.Count("AcquireSemaphore"), 1);
        EXPECT_EQ(events.Count("UnregisterServer"), 1);
        EXPECT_EQ(host.created, 0);
    }
}

} // namespace
} // namespace kestrune::startup
