#pragma once
// A real mount for end-to-end tests of the engine: kestrunefsd serving a
// drive folder "P" over a backing folder, a simulated phone with one memory
// drive "C:" ("Phone memory"), and between them the headless engine as
// kestrune-engine runs it for that one phone (--serial), started by
// StartEngine with the test's own clock. User operations run in child
// shells (the daemon never hands up the engine's own operations).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrune/app/engine/HeadlessDisplay.h"
#include "kestrune/app/engine/HeadlessEngine.h"
#include "platform/fsd/testing/FsdTestSupport.h"

namespace kestrune {
class CNokFileSystem;
}

namespace kestrune::testing {

class EngineMountTest : public ::testing::Test {
protected:
    static constexpr std::int64_t T0 = 1'700'000'000;

    // serial names the simulated phone; prefix the test's temporary folder.
    EngineMountTest(std::string serial, std::string prefix);

    void SetUp() override;
    void TearDown() override;

    // Starts the engine and waits until it serves the drive's requests.
    void StartEngine();
    void StopEngine();
    // The phone's file system while the engine runs.
    CNokFileSystem& Phone();

    int Sh(const std::string& command);
    // A path in the mount (quoted for a shell), in the backing folder, on
    // the phone.
    std::string M(const std::string& rel) const;
    std::string B(const std::string& rel) const;
    std::string Ph(const std::string& rel) const;
    // Lists the folder again, as opening it after the refresh interval does.
    void Reopen(const std::string& rel = "");
    // The drive forgets how long the engine said its listings stand, as it
    // does once their time is up: the test's clock moves the engine's
    // intervals only, not the daemon's.
    void ForgetListings();

    const std::string serial_, prefix_;
    // Extra arguments of kestrunefsd (e.g. a short --silence-ms), set
    // before SetUp.
    std::vector<std::string> daemonArgs_;
    std::string dir_, backing_, mount_, phone_;
    fsd::testing::FsdDaemonProcess daemon_;
    engine::HeadlessDisplay display_{nullptr};
    std::unique_ptr<engine::HeadlessEngine> engine_;
    std::atomic<std::int64_t> now_{T0 + 100'000};
};

// A shell word holding s (s holds no single quote).
std::string Quote(const std::string& s);

} // namespace kestrune::testing
