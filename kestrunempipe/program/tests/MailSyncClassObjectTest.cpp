// The service object behind the bus class: made by the first call, gone
// with the last reference (its services stopped), made anew for the next
// client.
#include "kestrunempipe/program/MailSyncClassObject.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrune::mpipe {
namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MailSyncClassObject, LivesFromTheFirstCallToTheLastRelease) {
    paths::testing::TempRoot root;
    const std::string log = root.path() + "/sync_root.log";
    int made = 0;
    MailSyncClassObject object([&] {
        ++made;
        MailSyncServiceOptions options;
        options.manager.logPath = log;
        return std::make_unique<MailSyncService>(std::move(options));
    });
    EXPECT_EQ(object.Object(), nullptr);
    EXPECT_EQ(object.Startup(), S_OK);
    ASSERT_NE(object.Object(), nullptr);
    EXPECT_EQ(object.Object()->GetLogPath(), log);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(object.LaunchMonitor(), S_OK); // no display: nothing shown
    EXPECT_EQ(made, 1);

    // The last reference goes: the object stops its services (the log is
    // closed with its stopping line) and goes away.
    object.Released();
    EXPECT_EQ(object.Object(), nullptr);
    const std::string text = Read(log);
    EXPECT_NE(text.find("INFO: Sync Base Service starting..."), std::string::npos);
    EXPECT_NE(text.find("INFO: Sync Base Service stopping..."), std::string::npos);

    // A new client gets a new object.
    EXPECT_EQ(object.Shutdown(), S_OK);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(object.Object()->GetLogPath(), "") << "this object opened no log";
}

} // namespace
} // namespace kestrune::mpipe
