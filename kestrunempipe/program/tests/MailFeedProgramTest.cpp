// The kestrunempipe program for real: registered, started by the bus for a
// client, its monitor listed, ended by its idle rule about 5 s after the
// last client let go (or its bus went away), and unregistered. Every
// process started here ends.
#include "kestrunempipe/program/MailFeedProgram.h"
#include "common/busapi/FileSystemPxyServiceAdaptor.h"
#include "common/busapi/MailSyncServiceProxy.h"
#include "platform/bus/ActivationFile.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>

namespace kestrune::mpipe {
namespace {

using process::testing::WaitUntil;
using namespace std::chrono_literals;

std::string Bin(const std::string& name) {
    const char* dir = std::getenv("KESTRUNE_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

bool Gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

int RunMailFeed(const std::vector<std::string>& args) {
    process::RunOptions options;
    options.spawn.env = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    options.timeout = 30s;
    std::vector<std::string> argv{Bin("kestrunempipe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return process::RunProgram(argv, options).exitCode;
}

TEST(MailFeedProgram, StartedByTheBusServedAndEndedByItsIdleRule) {
    paths::testing::TempRoot root;
    // The bus daemon hands its environment to the programs it starts.
    const std::string listFile = root.path() + "/monitor.txt";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv(kMonitorListFileVariable, listFile.c_str(), 1);

    ASSERT_EQ(RunMailFeed({"/RegServer"}), 0) << "registration needs no display";
    EXPECT_TRUE(std::filesystem::exists(bus::ActivationFilePath("org.kestrune.MailSyncService")));
    RegKey server;
    std::string program;
    ASSERT_EQ(server.Open(HKEY_CLASSES_ROOT,
                          "CLSID\\{1896CA59-16BC-418B-A60E-313092ABE593}\\LocalServer32", KEY_READ),
              ERROR_SUCCESS);
    EXPECT_EQ(server.QueryString("", program), ERROR_SUCCESS);
    EXPECT_EQ(program, Bin("kestrunempipe"));

    bus::testing::PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error();
    unsetenv("QT_QPA_PLATFORM");
    unsetenv(kMonitorListFileVariable);

    std::unique_ptr<IMailSyncService> feed;
    ASSERT_EQ(busapi::CreateMailSyncService(&feed), S_OK);
    const pid_t pid = bus::testing::BusNameOwnerPid("org.kestrune.MailSyncService");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(feed->Startup(), S_OK);
    EXPECT_EQ(feed->LaunchMonitor(), S_OK);
    // The monitor fills its list when it opens (no accounts: no rows).
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(listFile); }, 10s));
    EXPECT_EQ(feed->Shutdown(), S_OK);

    // The feed's log went to the state folder of this run.
    std::ifstream log(root.path() + "/state/sync_root.log");
    std::string first;
    std::getline(log, first);
    EXPECT_NE(first.find("INFO: Sync Base Service starting..."), std::string::npos) << first;

    // Released: the program ends by itself, about 5 s later.
    const auto released = std::chrono::steady_clock::now();
    feed.reset();
    const bool ended = WaitUntil([&] { return Gone(pid); }, 30s);
    const auto after = std::chrono::steady_clock::now() - released;
    if (!ended)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_GE(after, 4s);
    EXPECT_LE(after, 20s);

    ASSERT_EQ(RunMailFeed({"-UnregServer"}), 0);
    EXPECT_FALSE(std::filesystem::exists(bus::ActivationFilePath("org.kestrune.MailSyncService")));
    EXPECT_EQ(busapi::CreateMailSyncService(&feed), REGDB_E_CLASSNOTREG);
}

// The session bus ends under a running feed (the desktop session closing):
// its client went with the bus, so the program stops the feed and ends by
// its idle rule, with 0, instead of running on without anyone.
TEST(MailFeedProgram, EndsByItsIdleRuleWhenTheSessionBusGoesAway) {
    paths::testing::TempRoot root;
    bus::testing::PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error();
    // Started as the bus would start it, its output kept in a file of its
    // own so that nothing but its idle rule can end it.
    process::SpawnOptions options;
    options.env = {"QT_QPA_PLATFORM=offscreen"};
    options.out = process::Stream::AppendTo(root.path() + "/out.txt");
    options.err = process::Stream::AppendTo(root.path() + "/out.txt");
    const pid_t pid = process::Spawn({Bin("kestrunempipe"), "-Embedding"}, options);
    ASSERT_GT(pid, 0);
    std::unique_ptr<IMailSyncService> feed;
    bus::ClientOptions client;
    client.activate = false;
    EXPECT_TRUE(
        WaitUntil([&] { return SUCCEEDED(busapi::CreateMailSyncService(&feed, client)); }, 30s));
    EXPECT_EQ(bus::testing::BusNameOwnerPid("org.kestrune.MailSyncService"), pid);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->Startup(), S_OK);

    bus.Stop();
    int status = -1;
    const bool ended = process::WaitFor(pid, 30s, &status);
    if (!ended)
        process::End(pid, 10s);
    ASSERT_TRUE(ended) << "kestrunempipe runs on without its bus";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(root.path() + "/state/sync_root.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("INFO: Sync Base Service stopping..."), std::string::npos) << log;
    // The client's own release reaches nobody and waits for nothing.
    feed.reset();
}

// What the feed asks of kestrune: the phone question (never starting it) and
// the monitor's drive sync.
TEST(MailFeedProgram, ThePhoneQuestionAndTheDriveSyncReachKestrune) {
    paths::testing::TempRoot root;
    bus::testing::PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error();
    // A kestrune registered but not running is not started for the phone.
    const std::string marker = root.path() + "/started";
    ASSERT_EQ(
        bus::WriteActivationFile("org.kestrune.FileSystemPxyService", "/usr/bin/touch", {marker}),
        S_OK);
    EXPECT_TRUE(FAILED(AskKestruneForPhone()));
    EXPECT_FALSE(std::filesystem::exists(marker));

    struct Kestrune : IFileSystemPxyService {
        std::atomic<int> syncs{0}, questions{0};
        HRESULT IsPhoneConnected() override {
            ++questions;
            return S_OK;
        }
        HRESULT HasPhoneDrive() override { return S_OK; }
        HRESULT OpenConnectionManager() override { return S_OK; }
        HRESULT WriteLog(const std::string&) override { return S_OK; }
        HRESULT StartBusyIndicator() override { return S_OK; }
        HRESULT StopBusyIndicator() override { return S_OK; }
        HRESULT ReservedA(LONG, LONG, LONG) override { return S_OK; }
        HRESULT ReservedB(LONG) override { return S_OK; }
        HRESULT IgnoreFolder(const std::string&) override { return S_OK; }
        HRESULT IgnoreFile(const std::string&) override { return S_OK; }
        HRESULT ActivateFolder(const std::string&) override { return S_OK; }
        HRESULT ActivateFile(const std::string&) override { return S_OK; }
        HRESULT SynchronizeFolder(const std::string&, LONG*) override { return S_OK; }
        HRESULT RestartMailSync() override { return S_OK; }
        HRESULT IsPathOnline(const std::string&, LONG*) override { return S_OK; }
        HRESULT ShowBalloonMessage(const std::string&) override { return S_OK; }
        HRESULT SyncDrive() override {
            ++syncs;
            return S_OK;
        }
    } kestrune;
    auto server = busapi::MakeFileSystemPxyServiceServer(kestrune);
    ASSERT_EQ(server->RegisterSuspended(), S_OK);
    ASSERT_EQ(server->Resume(), S_OK);
    EXPECT_EQ(AskKestruneForPhone(), S_OK);
    EXPECT_EQ(kestrune.questions, 1);
    SyncKestruneDrive();
    EXPECT_EQ(kestrune.syncs, 1);
}

} // namespace
} // namespace kestrune::mpipe
