#include "platform/bus/BusServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bus/BusClient.h"
#include "platform/bus/ExeModule.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune::bus {
namespace {

constexpr const char* kName = "org.kestrune.test.Server";
constexpr const char* kPath = "/org/kestrune/test";
constexpr const char* kIface = "org.kestrune.test.Iface";

class BusServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.Start()) << bus.Error(); }

    std::unique_ptr<BusClient> Connect(HRESULT expected = S_OK, bool attach = true) {
        std::unique_ptr<BusClient> client;
        ClientOptions o;
        o.activate = false;
        o.attach = attach;
        EXPECT_EQ(BusClient::Create(kName, kPath, kIface, &client, o), expected);
        return client;
    }

    paths::testing::TempRoot root;
    testing::PrivateBus bus;
};

TEST_F(BusServerTest, RoundTripWithOutValuesAndAnErrorResult) {
    BusServer server(kName, kPath, kIface);
    server.AddMethod("Echo", "s", "us", [](sdbus::MethodCall& call, sdbus::MethodReply& reply) {
        std::string text;
        call >> text;
        reply << static_cast<std::uint32_t>(S_OK) << text + "!";
    });
    server.AddMethod("Refuse", "", "ui", [](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        reply << static_cast<std::uint32_t>(E_ACCESSDENIED) << std::int32_t{7};
    });
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    // Registered but suspended: the name is not there yet.
    Connect(REGDB_E_CLASSNOTREG);
    ASSERT_EQ(server.Resume(), S_OK);
    auto client = Connect();
    ASSERT_TRUE(client);
    std::string out = "untouched";
    EXPECT_EQ(client->Call("Echo", std::chrono::milliseconds(0), std::tie(out),
                           std::string("100% %s \xc3\xa4")),
              S_OK);
    EXPECT_EQ(out, "100% %s \xc3\xa4!");
    std::int32_t n = 0;
    EXPECT_EQ(client->Call("Refuse", std::chrono::milliseconds(0), std::tie(n)), E_ACCESSDENIED);
    EXPECT_EQ(n, 7);
    // A method the object does not have, and wrong argument types.
    EXPECT_EQ(client->CallSimple("Missing"), E_NOINTERFACE);
    EXPECT_EQ(client->Call("Echo", std::chrono::milliseconds(0), std::tie(out), std::int32_t{1}),
              E_INVALIDARG);
}

TEST_F(BusServerTest, ACallIsAnsweredWhileAnotherLongCallRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    BusServer server(kName, kPath, kIface);
    server.AddMethod("Long", "", "u", [released](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        released.wait();
        reply << static_cast<std::uint32_t>(S_OK);
    });
    server.AddMethod("Quick", "", "u", [](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        reply << static_cast<std::uint32_t>(S_FALSE);
    });
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    ASSERT_EQ(server.Resume(), S_OK);
    auto longClient = Connect();
    auto quickClient = Connect();
    ASSERT_TRUE(longClient && quickClient);
    auto longCall = std::async(std::launch::async, [&] { return longClient->CallSimple("Long"); });
    // The quick call is answered although the long one has not ended; the
    // same client's connection can also go on calling.
    EXPECT_EQ(quickClient->CallSimple("Quick"), S_FALSE);
    EXPECT_EQ(longClient->CallSimple("Quick"), S_FALSE);
    EXPECT_EQ(longCall.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(longCall.get(), S_OK);
}

TEST_F(BusServerTest, OneWorkerRunsCallsOneAtATime) {
    std::atomic<int> inside{0}, most{0};
    ServerOptions options;
    options.maxWorkers = 1;
    BusServer server(kName, kPath, kIface, options);
    server.AddMethod("Work", "", "u", [&](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        const int now = ++inside;
        int m = most;
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        --inside;
        reply << static_cast<std::uint32_t>(S_OK);
    });
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    ASSERT_EQ(server.Resume(), S_OK);
    std::vector<std::unique_ptr<BusClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(Connect());
    std::vector<std::future<HRESULT>> calls;
    for (auto& c : clients)
        calls.push_back(std::async(std::launch::async, [&c] { return c->CallSimple("Work"); }));
    for (auto& f : calls)
        EXPECT_EQ(f.get(), S_OK);
    EXPECT_EQ(most, 1);
}

// A server whose references lock a module; it counts the releases and
// notes the module's count at the last one (seen before the module's
// unlock).
struct CountedServer {
    CountedServer() : server(kName, kPath, kIface, Options()) {}
    ServerOptions Options() {
        ServerOptions options;
        options.module = &module;
        options.onReleased = [this] {
            ++released;
            locksAtRelease = module.GetLockCount();
        };
        return options;
    }
    ExeModule module;
    std::atomic<int> released{0};
    std::atomic<long> locksAtRelease{-1};
    BusServer server;
};

TEST_F(BusServerTest, ReferencesLockTheModuleAndGoWithTheirClient) {
    CountedServer counted;
    ASSERT_EQ(counted.server.RegisterSuspended(), S_OK);
    ASSERT_EQ(counted.server.Resume(), S_OK);
    auto a = Connect();
    auto b = Connect();
    EXPECT_EQ(counted.module.GetLockCount(), 2);
    EXPECT_EQ(counted.server.AttachedReferences(), 2);
    a.reset(); // detaches
    EXPECT_EQ(counted.module.GetLockCount(), 1);
    // A stray Detach of a caller that holds nothing changes nothing.
    auto c = Connect(S_OK, false);
    EXPECT_EQ(c->CallSimple("Detach"), S_OK);
    EXPECT_EQ(counted.module.GetLockCount(), 1);

    // A client process that ends without detaching gives its reference
    // back when it leaves the bus.
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<BusClient> mine;
        ClientOptions o;
        o.activate = false;
        _exit(SUCCEEDED(BusClient::Create(kName, kPath, kIface, &mine, o)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The bus tells the server after the child's connection has closed.
    for (int i = 0; i < 2000 && counted.module.GetLockCount() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counted.module.GetLockCount(), 1);
    EXPECT_EQ(counted.released, 0) << "b still holds its reference";
    b.reset();
    EXPECT_EQ(counted.module.GetLockCount(), 0);
    EXPECT_EQ(counted.released, 1);
    EXPECT_EQ(counted.locksAtRelease, 1);

    // The last reference of a client that left the bus counts as well.
    const pid_t last = fork();
    if (last == 0) {
        std::unique_ptr<BusClient> mine;
        ClientOptions o;
        o.activate = false;
        _exit(SUCCEEDED(BusClient::Create(kName, kPath, kIface, &mine, o)) ? 0 : 1);
    }
    ASSERT_EQ(waitpid(last, &status, 0), last);
    for (int i = 0; i < 2000 && counted.released != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counted.released, 2);
    EXPECT_EQ(counted.module.GetLockCount(), 0);
}

TEST_F(BusServerTest, SuspendAndRevokeHideTheObject) {
    BusServer server(kName, kPath, kIface);
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    ASSERT_EQ(server.Resume(), S_OK);
    auto held = Connect(S_OK, false);
    ASSERT_EQ(server.Suspend(), S_OK);
    EXPECT_FALSE(server.IsResumed());
    Connect(REGDB_E_CLASSNOTREG);
    ASSERT_EQ(server.Resume(), S_OK);
    // A second server cannot take the name while the first holds it.
    BusServer second(kName, kPath, kIface);
    ASSERT_EQ(second.RegisterSuspended(), S_OK);
    EXPECT_EQ(second.Resume(), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(server.Revoke(), S_OK);
    // A client still holding the proxy gets an error result, not a hang.
    EXPECT_TRUE(FAILED(held->CallSimple("Attach")));
}

// A bus that went away took the server's name with it: revoking the class
// then has nothing left to undo and succeeds.
TEST_F(BusServerTest, RevokeAfterTheBusWentAwaySucceeds) {
    BusServer server(kName, kPath, kIface);
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    ASSERT_EQ(server.Resume(), S_OK);
    bus.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Revoke(), S_OK);
}

// Without a session bus, neither a client nor a server can start: both
// report the disconnect a bus that ended under them would give.
TEST_F(BusServerTest, NoBusIsADisconnectForClientAndServer) {
    const std::string address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime ? runtime : "";
    const std::string dead = root.path() + "/dead-bus";
    {
        // A socket that nothing listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dead.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    for (const std::string& where :
         {std::string(), "unix:path=" + root.path() + "/no-bus", "unix:path=" + dead}) {
        SCOPED_TRACE(where);
        if (where.empty()) {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("DBUS_SESSION_BUS_ADDRESS", where.c_str(), 1);
        }
        Connect(RPC_E_DISCONNECTED);
        BusServer server(kName, kPath, kIface);
        EXPECT_EQ(server.RegisterSuspended(), RPC_E_DISCONNECTED);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
}

// A bus that went away took every client with it: their references are
// given back (the module's count drops to zero, the release is told once),
// so a program kept by them ends by its idle rule instead of running on.
TEST_F(BusServerTest, TheBusGoingAwayGivesEveryReferenceBack) {
    CountedServer counted;
    ASSERT_EQ(counted.server.RegisterSuspended(), S_OK);
    ASSERT_EQ(counted.server.Resume(), S_OK);
    auto a = Connect();
    auto b = Connect();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->CallSimple("Attach"), S_OK);
    ASSERT_EQ(counted.module.GetLockCount(), 3);

    bus.Stop();
    for (int i = 0; i < 2000 && counted.module.GetLockCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(counted.module.GetLockCount(), 0);
    EXPECT_EQ(counted.server.AttachedReferences(), 0);
    EXPECT_EQ(counted.released, 1);
    EXPECT_EQ(counted.locksAtRelease, 3);
    // The clients' own detaches reach nobody and change nothing.
    a.reset();
    b.reset();
    EXPECT_EQ(counted.module.GetLockCount(), 0);
    EXPECT_EQ(counted.released, 1);
    EXPECT_EQ(counted.server.Revoke(), S_OK);
}

TEST_F(BusServerTest, CallersOfAnotherUserAreRefused) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    bus.Stop();
    ASSERT_TRUE(bus.Start(true)) << bus.Error();
    std::atomic<int> calls{0};
    BusServer server(kName, kPath, kIface);
    server.AddMethod("Touch", "", "u", [&](sdbus::MethodCall&, sdbus::MethodReply& reply) {
        ++calls;
        reply << static_cast<std::uint32_t>(S_OK);
    });
    ASSERT_EQ(server.RegisterSuspended(), S_OK);
    ASSERT_EQ(server.Resume(), S_OK);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        std::unique_ptr<BusClient> client;
        ClientOptions o;
        o.activate = false;
        o.attach = false;
        if (FAILED(BusClient::Create(kName, kPath, kIface, &client, o)))
            _exit(11);
        _exit(client->CallSimple("Touch") == E_ACCESSDENIED ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(calls, 0);
    auto own = Connect(S_OK, false);
    EXPECT_EQ(own->CallSimple("Touch"), S_OK);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace kestrune::bus
