/*
 * Test fakes that record every call as a text line in one shared Events list, so a test can check
 * both which steps ran and their order, whatever thread made the call. FakeHost plays the service
 * host and builds TestDriver links over an in-process fake device and a QuietClock; FakeWindow,
 * FakeClasses and FakeShutdownDialog stand in for the module's parts. Public fields on each fake
 * choose what its calls return. Each fake keeps a reference to the Events it is given, so that
 * list must outlive the fake.
 */
#pragma once
// Fakes for the start-up tests: an event record shared by every fake, a
// driver link over the in-process control device, the service host and the
// module's parts.
#include "kestrune/app/startup/IFileSystemServiceHost.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "platform/fsd/FakeFsdDevice.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::startup::testing {

// Thread-safe record: events arrive from the request thread and the test thread alike.
class Events {
public:
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.push_back(e);
    }
    // Returns a copy taken under the lock, so Index and Count search a snapshot while other
    // threads keep adding.
    std::vector<std::string> List() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }
    // Position of the first event e, or -1.
    int Index(const std::string& e) const {
        auto l = List();
        auto it = std::find(l.begin(), l.end(), e);
        // E.g. for the list {"a","b","a"}, Index("a") is 0 and Count("a") is 2.
        return it == l.end() ? -1 : static_cast<int>(it - l.begin());
    }
    int Count(const std::string& e) const {
        auto l = List();
        return static_cast<int>(std::count(l.begin(), l.end(), e));
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        list_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> list_;
};

// Time passes only by the pauses taken.
class QuietClock : public IDriverClock {
public:
    // Now gives seconds from a millisecond counter that starts at 100000 s; each Sleep(100) adds a
    // tenth of a second.
    std::int64_t Now() override { return nowMs.load() / 1000; }
    void Sleep(int ms) override {
        nowMs += ms;
        // Yields so other threads can make progress while no real time passes.
        std::this_thread::yield();
    }
    std::atomic<std::int64_t> nowMs{100000000};
};

class TestDriver : public CFileDeviceDriver {
public:
    TestDriver(Events& events, IConnectionDisplay* display, char letter, IDriverClock& clock)
        : CFileDeviceDriver(display, letter, Make(clock)), events_(events) {}
    // The "driver destroyed" event lets tests place the link's destruction among the other steps.
    ~TestDriver() override { events_.Add("driver destroyed"); }
    BOOL OnStart() override { return TRUE; }

private:
    static DriverServices Make(IDriverClock& clock) {
        DriverServices s;
        s.Device = std::make_unique<FakeFsdDevice>();
        s.Clock = &clock;
        return s;
    }
    Events& events_;
};

class FakeHost : public IFileSystemServiceHost {
public:
    explicit FakeHost(Events& events) : events_(events) {}
    BOOL IsDriveMounted(std::string& drive) override {
        events_.Add("IsDriveMounted");
        // Hands out the drive field as the mounted drive, whatever mounted says.
        drive = this->drive;
        return mounted;
    }
    BOOL AssignDrive() override {
        events_.Add("AssignDrive");
        // A successful assign also marks the drive mounted. assignWorks is FALSE by default, so an
        // unmounted host makes Start give up.
        mounted = assignWorks;
        return assignWorks;
    }
    bool ReadDrive(std::string& d) override {
        d = drive;
        return true;
    }
    std::unique_ptr<CFileDeviceDriver> CreateDriver(IConnectionDisplay* display,
                                                    char letter) override {
        // The event carries the letter, e.g. "CreateDriver K" for the default drive "K"; created
        // counts every attempt, including failing and throwing ones.
        events_.Add(std::string("CreateDriver ") + letter);
        ++created;
        if (throwOnCreate)
            throw std::runtime_error("no");
        if (failCreate)
            return nullptr;
        return std::make_unique<TestDriver>(events_, display, letter, clock);
    }
    void ShowErrorBox(const std::string& text) override { events_.Add("box: " + text); }
    void StopMailSync(CFileDeviceDriver&) override { events_.Add("StopMailSync"); }

    std::string drive = "K";
    BOOL mounted = TRUE;
    BOOL assignWorks = FALSE;
    bool failCreate = false;
    bool throwOnCreate = false;
    // Atomic so the test thread can read it whatever thread called CreateDriver.
    std::atomic<int> created{0};
    QuietClock clock;

private:
    Events& events_;
};

class FakeWindow : public IMainWindow {
public:
    explicit FakeWindow(Events& events) : events_(events) {}
    bool CreateMainWindow() override {
        events_.Add("CreateMainWindow");
        return createWorks;
    }
    // No display: driver links are made with a null display.
    IConnectionDisplay* GetConnectionDisplay() override { return nullptr; }
    BOOL IsDriveMounted(std::string&) override { return TRUE; }
    BOOL AssignDrive() override { return FALSE; }
    void StopRefreshThread() override { events_.Add("StopRefreshThread"); }
    bool createWorks = true;

private:
    Events& events_;
};

class FakeClasses : public IClassObjects {
public:
    explicit FakeClasses(Events& events) : events_(events) {}
    HRESULT RegisterClassObjects() override {
        events_.Add("RegisterClassObjects");
        return registerResult;
    }
    HRESULT ResumeClassObjects() override {
        events_.Add("ResumeClassObjects");
        return resumeResult;
    }
    HRESULT RevokeClassObjects() override {
        events_.Add("RevokeClassObjects");
        return revokeResult;
    }
    HRESULT RegisterServer() override {
        events_.Add("RegisterServer");
        return S_OK;
    }
    HRESULT UnregisterServer() override {
        events_.Add("UnregisterServer");
        return S_OK;
    }
    HRESULT registerResult = S_OK;
    HRESULT resumeResult = S_OK;
    HRESULT revokeResult = S_OK;

private:
    Events& events_;
};

// One object is both the dialog and its counter, so Counter hands back the object itself.
class FakeShutdownDialog : public IServicesShutdownDialog, public IShutdownCounter {
public:
    explicit FakeShutdownDialog(Events& events) : events_(events) {}
    IShutdownCounter* Counter() override { return this; }
    void End(int code) override { events_.Add("dialog end " + std::to_string(code)); }
    void SetPos(int) override {}
    // Only the range is recorded, e.g. "dialog range 1..10"; positions are ignored and the dialog
    // never reports a cancel.
    void SetRange(int lo, int hi) override {
        events_.Add("dialog range " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    BOOL IsCancelled() override { return FALSE; }

private:
    Events& events_;
};

} // namespace kestrune::startup::testing
