#pragma once
// A clock the test moves by hand and a connection display that counts its
// disconnects, for tests that run the driver link's request loop.
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/driver/IDriverClock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kestrune::testing {

class FakeDriverClock : public IDriverClock {
public:
    std::int64_t Now() override { return now.load(); }
    void Sleep(int) override {
        ++sleeps;
        std::this_thread::yield();
    }
    std::atomic<std::int64_t> now{1000};
    std::atomic<int> sleeps{0};
};

class FakeConnectionDisplay : public IConnectionDisplay {
public:
    void SetConnected() override {}
    void SetDisconnected() override { ++disconnected; }
    void SetStatusText(const std::string&) override {}
    BOOL IsBusy() override { return FALSE; }
    void SetBusy(BOOL) override {}
    void ShowBalloon(const std::string&, DWORD, DWORD) override {}
    void* GetWindow() override { return nullptr; }
    void RequestRestart() override {}
    int disconnected = 0;
};

} // namespace kestrune::testing
