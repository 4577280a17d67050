/*
 * Tests that a FileSystemPxyService proxy and its server carry every call across a private session
 * bus, and that registration writes and then removes the activation file and the class keys. The
 * fixture starts the bus, serves a RecordingService and creates one client. The tests compare the
 * service's record of calls, and the returned HRESULTs and out values, with what the client
 * passed. Members are built in declaration order and destroyed in reverse, so the service outlives
 * the server that refers to it.
 */
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "common/busapi/BusNames.h"
#include "common/busapi/FileSystemPxyServiceAdaptor.h"
#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "platform/bus/ActivationFile.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

namespace kestrune::busapi {
namespace {

// Records every call as "Method(args)" and answers with `result`.
class RecordingService : public IFileSystemPxyService {
public:
    // Returned by every method, so one assignment changes all the answers.
    HRESULT result = S_OK;
    // Any value of 0 or more is written into *cancelled.
    LONG cancelledAnswer = -1; // -1: leave *cancelled alone
    LONG onlineAnswer = 0;
    // When valid, SynchronizeFolder waits on it before recording, which holds that bus call open
    // until the test releases it.
    std::shared_future<void> syncGate;

    // Returns a copy taken under the lock, since other threads may record calls at the same time.
    std::vector<std::string> Calls() {
        std::lock_guard l(m_);
        return calls_;
    }

    HRESULT IsPhoneConnected() override { return Rec("IsPhoneConnected()"); }
    HRESULT HasPhoneDrive() override { return Rec("HasPhoneDrive()"); }
    HRESULT OpenConnectionManager() override { return Rec("OpenConnectionManager()"); }
    HRESULT WriteLog(const std::string& t) override { return Rec("WriteLog(" + t + ")"); }
    HRESULT StartBusyIndicator() override { return Rec("StartBusyIndicator()"); }
    HRESULT StopBusyIndicator() override { return Rec("StopBusyIndicator()"); }
    HRESULT ReservedA(LONG a, LONG b, LONG c) override {
        return Rec("ReservedA(" + std::to_string(a) + "," + std::to_string(b) + "," +
                   std::to_string(c) + ")");
    }
    HRESULT ReservedB(LONG a) override { return Rec("ReservedB(" + std::to_string(a) + ")"); }
    HRESULT IgnoreFolder(const std::string& p) override { return Rec("IgnoreFolder(" + p + ")"); }
    HRESULT IgnoreFile(const std::string& p) override { return Rec("IgnoreFile(" + p + ")"); }
    HRESULT ActivateFolder(const std::string& p) override {
        return Rec("ActivateFolder(" + p + ")");
    }
    HRESULT ActivateFile(const std::string& p) override { return Rec("ActivateFile(" + p + ")"); }
    HRESULT SynchronizeFolder(const std::string& p, LONG* cancelled) override {
        if (syncGate.valid())
            syncGate.wait();
        if (cancelledAnswer >= 0)
            *cancelled = cancelledAnswer;
        return Rec("SynchronizeFolder(" + p + ")");
    }
    HRESULT RestartMailSync() override { return Rec("RestartMailSync()"); }
    HRESULT IsPathOnline(const std::string& p, LONG* online) override {
        *online = onlineAnswer;
        return Rec("IsPathOnline(" + p + ")");
    }
    HRESULT ShowBalloonMessage(const std::string& t) override {
        return Rec("ShowBalloonMessage(" + t + ")");
    }
    HRESULT SyncDrive() override { return Rec("SyncDrive()"); }

private:
    // Every method records through here, so the record's order is the order in which calls reached
    // the service.
    HRESULT Rec(std::string s) {
        std::lock_guard l(m_);
        calls_.push_back(std::move(s));
        return result;
    }
    std::mutex m_;
    std::vector<std::string> calls_;
};

class FileSystemPxyServiceBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When the bus cannot start, its error text is printed and the rest of the setup is
        // skipped.
        ASSERT_TRUE(bus.Start()) << bus.Error();
        server = MakeFileSystemPxyServiceServer(service);
        // Registered without serving and then resumed; both must succeed before the client is
        // created.
        ASSERT_EQ(server->RegisterSuspended(), S_OK);
        ASSERT_EQ(server->Resume(), S_OK);
        ASSERT_EQ(CreateFileSystemPxyService(&client), S_OK);
        ASSERT_TRUE(client);
    }
    void TearDown() override {
        // The client goes before the server, so no proxy is left calling a server that is gone.
        client.reset();
        server.reset();
    }

    paths::testing::TempRoot root;
    bus::testing::PrivateBus bus;
    RecordingService service;
    std::unique_ptr<bus::BusServer> server;
    std::unique_ptr<IFileSystemPxyService> client;
};

TEST_F(FileSystemPxyServiceBusTest, EveryMethodReachesTheServiceWithItsArguments) {
    // Backslashes, a second drive colon and a space must reach the service byte for byte.
    const std::string path = "X:\\My Phone\\C:\\Images\\a b.jpg";
    LONG cancelled = 0, online = 0;
    EXPECT_EQ(client->IsPhoneConnected(), S_OK);
    EXPECT_EQ(client->HasPhoneDrive(), S_OK);
    EXPECT_EQ(client->OpenConnectionManager(), S_OK);
    // The printf-like specifiers must arrive as plain text and not be formatted anywhere on the
    // way.
    EXPECT_EQ(client->WriteLog("100% done %s %d"), S_OK);
    EXPECT_EQ(client->StartBusyIndicator(), S_OK);
    EXPECT_EQ(client->StopBusyIndicator(), S_OK);
    EXPECT_EQ(client->ReservedA(1, -2, 3), S_OK);
    EXPECT_EQ(client->ReservedB(4), S_OK);
    EXPECT_EQ(client->IgnoreFolder(path), S_OK);
    EXPECT_EQ(client->IgnoreFile(path), S_OK);
    EXPECT_EQ(client->ActivateFolder(path), S_OK);
    EXPECT_EQ(client->ActivateFile(path), S_OK);
    EXPECT_EQ(client->SynchronizeFolder(path, &cancelled), S_OK);
    EXPECT_EQ(client->RestartMailSync(), S_OK);
    EXPECT_EQ(client->IsPathOnline(path, &online), S_OK);
    // Bytes above 0x7F must arrive unchanged; the literal is split because a hex escape would
    // otherwise swallow the following "e".
    EXPECT_EQ(client->ShowBalloonMessage("Gr\xc3\xbc\xc3\x9f"
                                         "e"),
              S_OK);
    EXPECT_EQ(client->SyncDrive(), S_OK);
    // One entry per call, in exactly the calling order.
    const std::vector<std::string> expected = {"IsPhoneConnected()",
                                               "HasPhoneDrive()",
                                               "OpenConnectionManager()",
                                               "WriteLog(100% done %s %d)",
                                               "StartBusyIndicator()",
                                               "StopBusyIndicator()",
                                               "ReservedA(1,-2,3)",
                                               "ReservedB(4)",
                                               "IgnoreFolder(" + path + ")",
                                               "IgnoreFile(" + path + ")",
                                               "ActivateFolder(" + path + ")",
                                               "ActivateFile(" + path + ")",
                                               "SynchronizeFolder(" + path + ")",
                                               "RestartMailSync()",
                                               "IsPathOnline(" + path + ")",
                                               "ShowBalloonMessage(Gr\xc3\xbc\xc3\x9f"
                                               "e)",
                                               "SyncDrive()"};
    EXPECT_EQ(service.Calls(), expected);
}

TEST_F(FileSystemPxyServiceBusTest, ErrorResultsAndOutValuesComeBack) {
    // The service's failure code must come back as the call's result.
    service.result = E_FAIL;
    EXPECT_EQ(client->IsPhoneConnected(), E_FAIL);
    EXPECT_EQ(client->HasPhoneDrive(), E_FAIL);

    service.result = S_OK;
    service.onlineAnswer = 1;
    // Seeded with 7, so reading 1 afterwards proves the service's value came back.
    LONG online = 7;
    EXPECT_EQ(client->IsPathOnline("X:\\P", &online), S_OK);
    EXPECT_EQ(online, 1);

    // The caller's value of `cancelled` goes to the service and comes back
    // unchanged unless the service sets it.
    LONG cancelled = 5;
    // cancelledAnswer is still -1 here, so the service leaves the value as it was sent.
    EXPECT_EQ(client->SynchronizeFolder("X:\\P", &cancelled), S_OK);
    EXPECT_EQ(cancelled, 5);
    service.cancelledAnswer = 1;
    EXPECT_EQ(client->SynchronizeFolder("X:\\P", &cancelled), S_OK);
    EXPECT_EQ(cancelled, 1);
}

TEST_F(FileSystemPxyServiceBusTest, OtherCallsAreAnsweredWhileAFolderSyncRuns) {
    std::promise<void> gate;
    // Shared, so the service thread can wait on it while the test keeps the promise.
    service.syncGate = gate.get_future().share();
    // Runs on its own thread and blocks inside the service until the gate opens.
    auto sync = std::async(std::launch::async, [this] {
        LONG c = 0;
        return client->SynchronizeFolder("X:\\P\\C:\\Big", &c);
    });
    // Same client, other threads: the shell's menu and the feed keep going.
    EXPECT_EQ(client->WriteLog("while syncing"), S_OK);
    LONG online = 0;
    EXPECT_EQ(client->IsPathOnline("X:\\P", &online), S_OK);
    // A zero wait that times out shows the sync is still blocked after the two other calls were
    // already answered.
    EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Releasing the gate lets the blocked call record itself and return; without it, sync.get
    // would wait forever.
    gate.set_value();
    EXPECT_EQ(sync.get(), S_OK);
}

TEST_F(FileSystemPxyServiceBusTest, WithoutARunningServerCreationFailsAndCallsFailCleanly) {
    bus::ClientOptions noStart;
    // With activation off, the bus is not asked to start the service.
    noStart.activate = false;
    // The server stops serving while the client made earlier is kept.
    server->Revoke();
    // The client made before still exists: its calls fail, values stay.
    LONG cancelled = 3;
    EXPECT_TRUE(FAILED(client->SynchronizeFolder("X:\\P", &cancelled)));
    // A failed call leaves the out value as the caller set it.
    EXPECT_EQ(cancelled, 3);
    std::unique_ptr<IFileSystemPxyService> another;
    // With no server and activation off, creation reports the class as not registered.
    EXPECT_EQ(CreateFileSystemPxyService(&another, noStart), REGDB_E_CLASSNOTREG);
    // The out pointer stays null on failure.
    EXPECT_FALSE(another);
    // With activation allowed but no registration there is nothing to start.
    EXPECT_EQ(CreateFileSystemPxyService(&another), REGDB_E_CLASSNOTREG);
}

// RegServer writes the activation entry and the class's keys; UnregServer
// takes both away again and leaves the shared parents.
TEST(FileSystemPxyServiceRegistrationTest, RegServerWritesTheActivationEntryAndTheClassKeys) {
    paths::testing::TempRoot root;
    // The program path need not exist; it is only written into the registration.
    ASSERT_EQ(RegisterFileSystemPxyServiceServer("/opt/kestrune/kestrune"), S_OK);
    const std::string file = bus::ActivationFilePath(kFileSystemPxyServiceBusName);
    std::ifstream in(file);
    // Reads the whole activation file into one string, so single lines can be searched.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("Name=org.kestrune.FileSystemPxyService\n"), std::string::npos);
    // The program and its argument are each written in single quotes.
    EXPECT_NE(all.find("Exec='/opt/kestrune/kestrune' '-Embedding'\n"), std::string::npos);

    const std::string clsid = "CLSID\\{74027CB4-045B-4A45-8C86-D6207768FF70}";
    const std::string appId = "{51D1BE46-6A62-473E-A365-2811CA373AC7}";
    // A missing key or value reads as "(missing)", so a failed check prints that instead of an
    // empty string.
    const auto value = [](const std::string& key, const std::string& name) {
        RegKey k;
        std::string v;
        if (k.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS ||
            k.QueryString(name, v) != ERROR_SUCCESS)
            return std::string("(missing)");
        return v;
    };
    // The keys are checked in the order the class's registration lists them: application id first,
    // then the ProgIDs, then the CLSID key and its subkeys.
    EXPECT_EQ(value("AppID\\" + appId, ""), "Kestrune");
    EXPECT_EQ(value("AppID\\kestrune.exe", "AppID"), appId);
    EXPECT_EQ(value("Kestrune.FileSystemPxyService.1", ""), "FileSystemPxyService Class");
    EXPECT_EQ(value("Kestrune.FileSystemPxyService.1\\CLSID", ""),
              "{74027CB4-045B-4A45-8C86-D6207768FF70}");
    EXPECT_EQ(value("Kestrune.FileSystemPxyService\\CurVer", ""),
              "Kestrune.FileSystemPxyService.1");
    EXPECT_EQ(value(clsid, ""), "FileSystemPxyService Class");
    EXPECT_EQ(value(clsid, "AppID"), appId);
    EXPECT_EQ(value(clsid + "\\LocalServer32", ""), "/opt/kestrune/kestrune");
    EXPECT_EQ(value(clsid + "\\VersionIndependentProgID", ""), "Kestrune.FileSystemPxyService");
    EXPECT_EQ(value(clsid + "\\TypeLib", ""), "{4D8A8444-5445-4270-AF16-1AA07EBEFFBB}");
    RegKey programmable;
    // Only the key's existence is checked; no value of it is read.
    EXPECT_EQ(programmable.Open(HKEY_CLASSES_ROOT, clsid + "\\Programmable", KEY_READ),
              ERROR_SUCCESS);

    ASSERT_EQ(UnregisterFileSystemPxyServiceServer(), S_OK);
    // The activation file is gone after unregistering.
    EXPECT_FALSE(std::ifstream(file).good());
    for (const std::string& key : {clsid, "AppID\\" + appId, std::string("AppID\\kestrune.exe"),
                                   std::string("Kestrune.FileSystemPxyService"),
                                   std::string("Kestrune.FileSystemPxyService.1")}) {
        RegKey k;
        // Each class key must be gone, reported as ERROR_FILE_NOT_FOUND; streaming the key names
        // the one that failed.
        EXPECT_EQ(k.Open(HKEY_CLASSES_ROOT, key, KEY_READ), ERROR_FILE_NOT_FOUND) << key;
    }
    RegKey parent;
    // The shared CLSID parent must survive.
    EXPECT_EQ(parent.Open(HKEY_CLASSES_ROOT, "CLSID", KEY_READ), ERROR_SUCCESS);
    // Unregistering again finds nothing to remove.
    EXPECT_EQ(UnregisterFileSystemPxyServiceServer(), S_OK);
}

} // namespace
} // namespace kestrune::busapi
