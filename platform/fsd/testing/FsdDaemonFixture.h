#pragma once
// A test fixture: kestrunefsd over a fresh backing folder with a root "P",
// and a TestService that has registered P and takes its requests. Needs
// /dev/fuse (the tests are skipped without it).
#include "platform/fsd/testing/FsdTestService.h"
#include "platform/fsd/testing/FsdTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune::fsd::testing {

class FsdDaemonFixture : public ::testing::Test {
protected:
    // Extra arguments of kestrunefsd (set before SetUp runs).
    explicit FsdDaemonFixture(std::vector<std::string> daemonArgs = {})
        : daemonArgs_(std::move(daemonArgs)) {}

    void SetUp() override;
    void TearDown() override;

    // Makes the backing folder (dir_ + "/b", empty) what the test needs it to
    // be before the daemon serves it, and lets it go once the daemon ended:
    // by default a plain folder. A failure of the first fails SetUp.
    virtual void PrepareBacking() {}
    virtual void ReleaseBacking() {}

    std::string M(const std::string& rel) const { return mount_ + rel; }
    std::string B(const std::string& rel) const { return backing_ + rel; }

    std::vector<std::string> daemonArgs_;
    std::string dir_, backing_, mount_, root_, socket_;
    FsdDaemonProcess daemon_;
    std::unique_ptr<TestService> service_;

private:
    // Operations are handed up once the service's first request for work
    // has reached the daemon; before that they run locally. A listing of the
    // root that reaches the service shows that it has.
    bool ServiceTakesRequests();
};

} // namespace kestrune::fsd::testing
