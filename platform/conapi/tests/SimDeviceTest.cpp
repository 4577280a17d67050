// The device manager of the simulator: listings of attached phones and the
// notifications that follow the attached markers.
#include "platform/conapi/testing/SimFixture.h"

#include "platform/conapi/cli/PhoneCommand.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrune::testing {
namespace {

// Records every notification as a text line, together with the id of the thread that delivered it,
// all under mu_. OnDeviceAdded can also be told to act inside the callback: open the phone and
// list its root, unregister itself, or block until Release(). A test sets these switches before
// registering and reads the results once WaitDelivered returns.
class Sink : public IDMAPIDeviceNotify {
public:
    explicit Sink(ConaApi* api) : api_(api) {}
    void OnDeviceListUpdated() override { Record("list", "", 0); }
    void OnDeviceAdded(const char* serial, std::uint32_t status) override {
        Record("added", serial, status);
        if (connectInside) {
            // What the device layer does: open the phone and list its drives
            // from inside the notification.
            std::uint32_t media = 1, dev = 0;
            FSHANDLE fs = 0;
            // connectResult ends as the code of the first step that failed, or 0 when both the
            // open and the find succeed.
            connectResult = api_->CONAOpenFS(serial, &media, &fs, &dev);
            if (connectResult == 0) {
                FINDHANDLE find = 0;
                // The root path lists the phone's drives rather than any folder, so the find
                // succeeds on every attached phone.
                connectResult = api_->CONAFindBegin(fs, 0, &find, "\\\\");
                if (connectResult == 0)
                    api_->CONAFindEnd(find);
                api_->CONACloseFS(fs);
            }
        }
        if (unregisterInside)
            unregisterResult = api_->CONARegisterDMNotifyIF(dm, CONA_UNREGISTER, this);
        if (blockInside) {
            // Record has already released mu_, so taking it again here cannot deadlock.
            std::unique_lock<std::mutex> lock(mu_);
            entered = true;
            cv_.notify_all();
            // The wait releases mu_ so that Release() can set released. finished is set only after
            // that, which lets the test see whether an unregister returned before the callback
            // ended.
            cv_.wait(lock, [&] { return released; });
            finished = true;
        }
    }
    void OnDeviceRemoved(const char* serial, std::uint32_t status) override {
        Record("removed", serial, status);
    }
    void OnDeviceUpdated(const char* serial, std::uint32_t status) override {
        Record("updated", serial, status);
    }

    // Returns a copy made under the lock, so a test can compare it while callbacks may still be
    // running.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mu_);
        return events;
    }
    // Returns only once a blockInside callback has set entered. Without blockInside it would wait
    // forever.
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        released = true;
        cv_.notify_all();
    }

    DMHANDLE dm = 0;
    bool connectInside = false;
    // 0xFFFFFFFF means the step never ran, because every test expects 0 from a step that did run.
    std::uint32_t connectResult = 0xFFFFFFFF;
    bool unregisterInside = false;
    std::uint32_t unregisterResult = 0xFFFFFFFF;
    bool blockInside = false;
    bool entered = false, released = false, finished = false;
    // One entry for each recorded event, in the same order as events. The tests check that none of
    // them is the test's own thread.
    std::vector<std::thread::id> threads;

private:
    void Record(const std::string& what, const std::string& serial, std::uint32_t status) {
        std::lock_guard<std::mutex> lock(mu_);
        threads.push_back(std::this_thread::get_id());
        // List updates carry an empty serial and are kept as a bare "list". Other events are kept
        // as "what serial status", for example "added A1 1".
        events.push_back(serial.empty() ? what
                                        : what + " " + serial + " " + std::to_string(status));
    }
    ConaApi* api_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events;
};

// The helpers reach simulator-only entry points by looking up their symbols in the loaded API and
// by running the phone tool in-process.
class SimDevice : public SimTest {
protected:
    bool WaitDelivered() {
        auto fn = reinterpret_cast<int (*)(std::uint32_t)>(api_.Symbol("SimWaitDelivered"));
        // False if the symbol is missing or if the wait does not report 1 for the argument 10000.
        return fn && fn(10000) == 1;
    }
    std::uint32_t Hook(const char* name, const std::string& serial) {
        auto fn = reinterpret_cast<std::uint32_t (*)(const char*)>(api_.Symbol(name));
        // When the hook is absent it returns 0xFFFFFFFF, which each ASSERT_EQ against 0 reports as
        // a failure.
        return fn ? fn(serial.c_str()) : 0xFFFFFFFF;
    }
    int Phone(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        // The tool's output is discarded. Only its exit code counts.
        return conasim::RunPhoneCommand(args, out, err);
    }
};

TEST_F(SimDevice, ListsOnlyAttachedPhonesAndFillsAtMostTheCount) {
    MakePhone("A1", "Alpha");
    // The false argument leaves B2 detached, so the count below is 2 out of 3 phones.
    MakePhone("B2", "Beta", 0, false);
    MakePhone("C3", "Gamma");
    DMHANDLE dm = 0;
    ASSERT_EQ(api_.CONAOpenDM(&dm), 0u);
    std::uint32_t count = 0;
    ASSERT_EQ(api_.CONAGetDeviceCount(dm, &count), 0u);
    EXPECT_EQ(count, 2u);
    ConaDevice devices[2];
    // On input n is the room given; on output it is the number filled. With room for 1 of the 2
    // attached phones, only A1 is filled and devices[1] is left untouched.
    std::uint32_t n = 1;
    ASSERT_EQ(api_.CONAGetDevices(dm, &n, devices), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_STREQ(devices[0].serial, "A1");
    EXPECT_STREQ(devices[0].friendlyName, "Alpha");
    EXPECT_EQ(devices[1].serial, nullptr);
    // One record stays counted until CONAFreeDeviceStructure gives it back.
    EXPECT_EQ(Counters().records, 1u);
    EXPECT_EQ(api_.CONAFreeDeviceStructure(n, devices), 0u);
    n = 2;
    ASSERT_EQ(api_.CONAGetDevices(dm, &n, devices), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(devices[1].friendlyName, "Gamma");
    EXPECT_EQ(api_.CONAFreeDeviceStructure(n, devices), 0u);
    EXPECT_EQ(api_.CONACloseDM(dm), 0u);
    // Once the manager is closed its handle is refused.
    EXPECT_EQ(api_.CONAGetDeviceCount(dm, &count), ECONA_INVALID_HANDLE);
}

TEST_F(SimDevice, MarkersBecomeNotificationsOnTheApiThread) {
    MakePhone("A1", "Alpha", 0, false);
    DMHANDLE dm = 0;
    ASSERT_EQ(api_.CONAOpenDM(&dm), 0u);
    Sink sink(&api_);
    sink.dm = dm;
    sink.connectInside = true;
    ASSERT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_REGISTER, &sink), 0u);
    EXPECT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_REGISTER, &sink), ECONA_REGISTER_ALREADY_DONE);

    ASSERT_EQ(Hook("SimAttach", "A1"), 0u);
    ASSERT_TRUE(WaitDelivered());
    EXPECT_EQ(sink.connectResult, 0u); // the API was usable from inside the callback
    // The tool works the same way, and a phone made after the device
    // manager opened is watched too.
    ASSERT_EQ(Phone({"create", "N9", "--name", "Newcomer"}), 0);
    ASSERT_EQ(Phone({"attach", "N9"}), 0);
    ASSERT_TRUE(WaitDelivered());
    ASSERT_EQ(Phone({"detach", "A1"}), 0);
    ASSERT_TRUE(WaitDelivered());
    ASSERT_EQ(Hook("SimUpdate", "N9"), 0u);
    ASSERT_EQ(Hook("SimUpdate", "A1"), 0u); // not attached: nothing
    ASSERT_TRUE(WaitDelivered());
    // A changed device.ini of an attached phone is an update too.
    auto n9 = conasim::ReadDevice("N9");
    ASSERT_TRUE(n9);
    n9->friendlyName = "Renamed";
    // Rewriting device.ini for an attached phone is delivered as "updated N9 1", the last expected
    // event.
    ASSERT_TRUE(conasim::WriteDevice(*n9, nullptr));
    ASSERT_TRUE(WaitDelivered());
    EXPECT_EQ(sink.Events(),
              (std::vector<std::string>{"added A1 1", "list", "added N9 1", "list", "removed A1 0",
                                        "list", "updated N9 1", "updated N9 1"}));
    for (const auto& id : sink.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(Counters().dmListeners, 1u);
    EXPECT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_UNREGISTER, &sink), 0u);
    Hook("SimDetach", "N9");
    ASSERT_TRUE(WaitDelivered());
    // The count stays at the 8 events above, so the detach of N9 after unregistering is not
    // delivered.
    EXPECT_EQ(sink.Events().size(), 8u); // nothing after unregistering
    EXPECT_EQ(api_.CONACloseDM(dm), 0u);
}

TEST_F(SimDevice, AddedStatusRuleAndSinksThatLeaveInsideTheirCallback) {
    MakePhone("A1", "Alpha", 0, false);
    // The added-status rule makes OnDeviceAdded report status 2 instead of the usual 1.
    SetFaults("A1", "added-status 2\n");
    DMHANDLE dm = 0;
    ASSERT_EQ(api_.CONAOpenDM(&dm), 0u);
    Sink sink(&api_);
    sink.dm = dm;
    sink.unregisterInside = true;
    ASSERT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_REGISTER, &sink), 0u);
    Hook("SimAttach", "A1");
    ASSERT_TRUE(WaitDelivered());
    EXPECT_EQ(sink.unregisterResult, 0u);
    // Unregistered inside OnDeviceAdded: no list update after it.
    EXPECT_EQ(sink.Events(), (std::vector<std::string>{"added A1 2"}));
    EXPECT_EQ(api_.CONACloseDM(dm), 0u);
}

TEST_F(SimDevice, UnregisterWaitsForACallbackInFlight) {
    MakePhone("A1", "Alpha", 0, false);
    DMHANDLE dm = 0;
    ASSERT_EQ(api_.CONAOpenDM(&dm), 0u);
    Sink sink(&api_);
    sink.blockInside = true;
    ASSERT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_REGISTER, &sink), 0u);
    Hook("SimAttach", "A1");
    // Waiting until the callback is inside makes the unregister below race a callback that is
    // really in flight.
    sink.WaitEntered();
    bool finishedWhenReturned = false;
    std::thread closer([&] {
        api_.CONARegisterDMNotifyIF(dm, CONA_UNREGISTER, &sink);
        // This is read right after unregister returns. It is true only if unregister waited for
        // the blocked callback to finish.
        finishedWhenReturned = sink.finished;
    });
    sink.Release();
    closer.join();
    EXPECT_TRUE(finishedWhenReturned);
    EXPECT_EQ(api_.CONACloseDM(dm), 0u);
}

TEST_F(SimDevice, DeviceManagerFaultsAndUninitialisedCalls) {
    MakePhone("A1");
    DMHANDLE dm = 0;
    // After DMAPI_Terminate every manager call reports ECONA_NOT_INITIALIZED until the API is
    // initialised again.
    ASSERT_EQ(api_.DMAPI_Terminate(0), 0u);
    EXPECT_EQ(api_.CONAOpenDM(&dm), ECONA_NOT_INITIALIZED);
    // An empty serial makes these rules apply to the whole API. nth=1 fails only the first
    // Initialize, code= gives the result the call returns, and a rule without a code yields
    // ECONA_FAILED.
    SetFaults("", "fail DMAPI_Initialize nth=1 code=0x80100000\n"
                  "fail CONAGetDevices code=0x80200008\n"
                  "fail CONARegisterDMNotifyIF\n");
    EXPECT_EQ(api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0), ECONA_INIT_FAILED);
    ASSERT_EQ(api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0), 0u);
    ASSERT_EQ(api_.CONAOpenDM(&dm), 0u);
    std::uint32_t n = 1;
    ConaDevice d[1];
    EXPECT_EQ(api_.CONAGetDevices(dm, &n, d), ECONA_CONNECTION_FAILED);
    Sink sink(&api_);
    EXPECT_EQ(api_.CONARegisterDMNotifyIF(dm, CONA_REGISTER, &sink), ECONA_FAILED);
    EXPECT_EQ(api_.CONACloseDM(dm), 0u);
}

} // namespace
} // namespace kestrune::testing
