/*
 * Tests the mail-feed proxy and server over a private bus. Calls arrive and return the service's
 * HRESULT. A live proxy holds one lock on the server's ExeModule. Calls from several clients never
 * run inside the service at once, and a revoked, unregistered server cannot be created.
 */
#include <atomic>
#include <future>
#include <gtest/gtest.h>

#include "common/busapi/MailSyncServiceAdaptor.h"
#include "common/busapi/MailSyncServiceProxy.h"
#include "platform/bus/ExeModule.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune::busapi {
namespace {

class CountingMailService : public IMailSyncService {
public:
    std::atomic<int> startups{0}, shutdowns{0}, monitors{0};
    std::atomic<int> inside{0}, most{0};
    HRESULT answer = S_OK;

    HRESULT Startup() override { return Enter(startups); }
    HRESULT Shutdown() override { return Enter(shutdowns); }
    HRESULT LaunchMonitor() override { return Enter(monitors); }

private:
    HRESULT Enter(std::atomic<int>& counter) {
        // inside counts the calls in the service right now; most keeps the highest count seen.
        const int now = ++inside;
        int m = most;
        // Raises most to now unless another thread already stored a higher value; a failed
        // exchange reloads m, so the loop ends once most is at least now.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        // Yielding keeps each call inside long enough that overlapping calls would push inside
        // above 1.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        ++counter;
        --inside;
        return answer;
    }
};

class MailSyncServiceBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Start()) << bus.Error();
        bus::ServerOptions options;
        // The module counts the references clients hold; GetLockCount reads them back.
        options.module = &module;
        server = MakeMailSyncServiceServer(service, options);
        ASSERT_EQ(server->RegisterSuspended(), S_OK);
        ASSERT_EQ(server->Resume(), S_OK);
    }

    paths::testing::TempRoot root;
    bus::testing::PrivateBus bus;
    bus::ExeModule module;
    CountingMailService service;
    std::unique_ptr<bus::BusServer> server;
};

TEST_F(MailSyncServiceBusTest, CallsArriveAndAReferenceHoldsTheModule) {
    std::unique_ptr<IMailSyncService> client;
    ASSERT_EQ(CreateMailSyncService(&client), S_OK);
    // Creating the proxy alone takes exactly one reference.
    EXPECT_EQ(module.GetLockCount(), 1);
    EXPECT_EQ(client->Startup(), S_OK);
    EXPECT_EQ(client->LaunchMonitor(), S_OK);
    service.answer = E_FAIL;
    EXPECT_EQ(client->Shutdown(), E_FAIL);
    EXPECT_EQ(service.startups, 1);
    EXPECT_EQ(service.monitors, 1);
    EXPECT_EQ(service.shutdowns, 1);
    client.reset();
    // Destroying the proxy gives the reference back.
    EXPECT_EQ(module.GetLockCount(), 0);
}

TEST_F(MailSyncServiceBusTest, CallsFromSeveralClientsNeverOverlap) {
    std::vector<std::unique_ptr<IMailSyncService>> clients(4);
    for (auto& c : clients)
        ASSERT_EQ(CreateMailSyncService(&c), S_OK);
    std::vector<std::future<HRESULT>> calls;
    for (auto& c : clients)
        for (int i = 0; i < 3; ++i)
            calls.push_back(std::async(std::launch::async, [&c] { return c->Startup(); }));
    for (auto& f : calls)
        EXPECT_EQ(f.get(), S_OK);
    EXPECT_EQ(service.startups, 12);
    // 4 clients times 3 calls is 12, yet never more than one was inside the service at a time.
    EXPECT_EQ(service.most, 1);
}

TEST_F(MailSyncServiceBusTest, NotRunningAndNotRegisteredMeansNoService) {
    server->Revoke();
    std::unique_ptr<IMailSyncService> client;
    EXPECT_EQ(CreateMailSyncService(&client), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(client);
}

} // namespace
} // namespace kestrune::busapi
