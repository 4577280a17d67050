// The kestrune-engine program's application log, read from what it prints:
// with LogWhenStartup on it logs what it does, and a phone file whose name
// holds a line break and a terminal escape shows escaped, on one line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "kestrune/app/engine/testing/EngineMountTest.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/process/Spawn.h"

using namespace kestrune;
using namespace kestrune::fsd::testing;
using namespace kestrune::testing;

namespace {

class EngineLogEndToEndTest : public EngineMountTest {
protected:
    EngineLogEndToEndTest() : EngineMountTest("LOG1", "enginelog-") {}

    void TearDown() override {
        if (pid_ > 0) {
            process::End(pid_, std::chrono::seconds(10));
        }
        EngineMountTest::TearDown();
    }

    // Starts the program for the simulated phone and waits until it serves
    // the drive.
    void StartProgram() {
        const char* bin = std::getenv("KESTRUNE_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        process::SpawnOptions options;
        options.out = process::Stream::AppendTo(dir_ + "/engine.out");
        options.err = process::Stream::AppendTo(dir_ + "/engine.err");
        pid_ =
            process::Spawn({std::string(bin) + "/kestrune-engine", "--backing", backing_, "--mount",
                            mount_, "--letter", "X", "--serial", serial_, "--name", "P"},
                           options);
        ASSERT_GT(pid_, 0);
        for (int i = 0;
             i < 1000 && ReadFile(dir_ + "/engine.out").find("serving") == std::string::npos; ++i) {
            ASSERT_FALSE(process::WaitFor(pid_, std::chrono::milliseconds(0)))
                << ReadFile(dir_ + "/engine.err");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(ReadFile(dir_ + "/engine.out").find("serving"), std::string::npos);
        for (int i = 0; i < 500 && !std::filesystem::exists(B("")); ++i) {
            RunShell("ls " + Quote(mount_ + "/P") + " >/dev/null", std::chrono::seconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(B("")));
    }

    // Ends the program the way a user does (SIGTERM) and gives its log.
    std::string StopProgram() {
        int status = 0;
        EXPECT_TRUE(process::End(pid_, std::chrono::seconds(20), &status));
        pid_ = -1;
        return ReadFile(dir_ + "/engine.err");
    }

    pid_t pid_ = -1;
};

} // namespace

TEST_F(EngineLogEndToEndTest, LogsWithLogWhenStartupAndEscapesPhoneNames) {
    ASSERT_EQ(CSystemProperties::Instance().SetLogWhenStartup(1), S_OK);
    const std::string odd = "odd\nname\x1b[31m.txt";
    { std::ofstream(Ph(odd)) << "from the phone"; }
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(Sh("ls " + M("") + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(B(odd)), "from the phone");
    const std::string log = StopProgram();

    // The download is logged, the name escaped on one line.
    const std::string escaped = "odd\\nname\\x1b[31m.txt";
    const std::size_t copied = log.find("SYNC: Copied file ");
    ASSERT_NE(copied, std::string::npos) << log;
    const std::size_t end = log.find("\r\n", copied);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(log.substr(copied, end - copied).find(escaped), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find("odd\n"), std::string::npos) << log;
}

TEST_F(EngineLogEndToEndTest, StaysQuietWithoutLogWhenStartup) {
    { std::ofstream(Ph("plain.txt")) << "x"; }
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(Sh("ls " + M("") + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(B("plain.txt")), "x");
    EXPECT_EQ(StopProgram().find("SYNC: "), std::string::npos);
}
