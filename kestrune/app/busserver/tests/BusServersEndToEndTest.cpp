// The programs meeting on a private session bus, run for real: kestrune
// serving its own drive with a simulated phone, kestrunempipe started by
// the bus when kestrune asks for the mail feed, and kestrune-shell standing
// where the file manager stands.
//  - Synchronize, Ignore and Activate from the context menu change the
//    items' records in kestrune;
//  - the property page saves a POP3 account on a drive folder, and the
//    restart of the feed brings a loopback POP3 server's mail into that
//    folder through the mount (so it reaches the phone as well); an
//    Exchange-kind account on another folder exports a Maildir's mail
//    there;
//  - the Sync Monitor lists both services;
//  - a caller of another user is refused;
//  - kestrunempipe ends about 5 s after kestrune let it go.
// Every process started here (and every one the bus or kestrune started)
// is ended by its id, every mount undone.
#include "common/busapi/BusNames.h"
#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "common/busapi/MailSyncServiceProxy.h"
#include "common/shellext/testing/HostRun.h"
#include "common/syncrecord/SyncRecordCodec.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/feed/testing/LoopbackPop3Server.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mapi/MapiLogon.h"
#include "platform/mounts/MountTable.h"
#include "platform/ntfile/NtFile.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/services/testing/EndService.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

using process::testing::WaitUntil;
using namespace std::chrono_literals;
using fsd::testing::BinDir;
using fsd::testing::ReadFile;
using fsd::testing::RunShell;
using shellext::testing::HostResult;
using shellext::testing::Library;
using shellext::testing::RunHost;
namespace fs = std::filesystem;

constexpr char kPhoneName[] = "Mail Phone";
constexpr char kMemory[] = "Phone memory";

bool Alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
    process::RunOptions options;
    options.captureOut = true;
    options.errToOut = true;
    options.timeout = 120s;
    const process::RunResult run = process::RunProgram(argv, options);
    if (out)
        *out = run.out;
    return run.exitCode;
}

// Every regular file below folder whose content holds text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && ReadFile(it->path()).find(text) != std::string::npos)
            found.push_back(it->path());
    return found;
}

std::string MailText(const std::string& subject, const std::string& body, std::time_t date) {
    char stamp[64];
    std::tm tm{};
    gmtime_r(&date, &tm);
    std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return std::string("From: Jane Doe <jane@example.org>\r\nTo: me@example.org\r\nSubject: ") +
           subject + "\r\nDate: " + stamp + "\r\nMessage-ID: <" + subject.substr(0, 4) +
           "@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

class BusServersEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What the bus hands to the programs it starts: an offscreen display
        // and the file the Sync Monitor lists its services into.
        monitorList_ = root_.path() + "/monitor.txt";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KESTRUNE_SYNC_MONITOR_LIST", monitorList_.c_str(), 1);

        // Installed as a desktop installs it: kestrunempipe and the
        // extensions registered.
        std::string out;
        ASSERT_EQ(RunProgram({BinDir() + "/kestrunempipe", "/RegServer"}, &out), 0) << out;
        for (const char* lib : {"kestrunefoldericon", "kestrunemenu", "kestruneprop"}) {
            const HostResult r = RunHost({"register", Library(lib)});
            ASSERT_EQ(r.exitCode, 0) << lib << ": " << r.out;
        }
        ASSERT_TRUE(bus_.Start(true)) << bus_.Error();

        // The drive image and its settings; kestrune mounts it itself.
        image_ = root_.MakeDir("data") + "/drive.img";
        ASSERT_EQ(user_.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
        ASSERT_EQ(user_.SetString("Image", image_), ERROR_SUCCESS);
        RegKey machine;
        ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
        ASSERT_EQ(machine.SetDWORD("ImageSize", 0), ERROR_SUCCESS); // 100 Mb
        const pid_t create = StartKestrune({"-CreateImage"});
        ASSERT_EQ(Finish(create, 120s, false), 0) << ReadFile(log_);
        ASSERT_EQ(user_.SetString("Drive", "K"), ERROR_SUCCESS);
        ASSERT_EQ(user_.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
        ASSERT_EQ(user_.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);

        // A phone with a note, a folder for mail and one for the office.
        phone_ = root_.path() + "/data/phones/MAIL-0001";
        ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' create MAIL-0001 --name '" +
                           kPhoneName + "' --drive C: '" + kMemory + "' 32M >/dev/null"),
                  0);
        for (const char* folder : {"Notes", "Mail", "Office"})
            fs::create_directories(phone_ + "/C/" + folder);
        std::ofstream(phone_ + "/C/Notes/list.txt") << "shopping: milk, bread\n";
        ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' attach MAIL-0001 >/dev/null"), 0);
    }

    void TearDown() override {
        for (pid_t pid : kestrunes_)
            process::End(pid, 30s);
        // A mail feed the bus started: ended by its id.
        if (const pid_t feed = bus::testing::BusNameOwnerPid(busapi::kMailSyncServiceBusName);
            feed > 0) {
            ::kill(feed, SIGTERM);
            if (!WaitUntil([&] { return !Alive(feed); }, 10s))
                ::kill(feed, SIGKILL);
        }
        for (pid_t pid : strays_)
            if (Alive(pid))
                ::kill(pid, SIGKILL);
        services::testing::EndService("kestrunefd");
        services::testing::EndService("kestrunefsd");
        for (const std::string& m : {paths::MountPoint('K'), paths::BackingDir(0)})
            if (mounts::IsMountPoint(m))
                mounts::UnmountFuse(m, true);
        bus_.Stop();
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("KESTRUNE_SYNC_MONITOR_LIST");
    }

    pid_t StartKestrune(const std::vector<std::string>& args) {
        std::vector<std::string> argv{BinDir() + "/kestrune"};
        argv.insert(argv.end(), args.begin(), args.end());
        process::SpawnOptions options;
        options.err = process::Stream::AppendTo(log_);
        const pid_t pid = process::Spawn(argv, options);
        kestrunes_.push_back(pid);
        return pid;
    }
    int Finish(pid_t pid, std::chrono::milliseconds timeout, bool terminate) {
        if (terminate)
            ::kill(pid, SIGTERM);
        int status = -1;
        int code = -1;
        if (process::WaitFor(pid, timeout, &status) && status != -1)
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
            process::End(pid, 10s);
        kestrunes_.erase(std::remove(kestrunes_.begin(), kestrunes_.end(), pid), kestrunes_.end());
        return code;
    }

    // "K:\Mail Phone\Phone memory\rel" and the same item in the engine's
    // backing folder and on the mount.
    static std::string Local(const std::string& rel) {
        std::string r = rel;
        for (char& c : r)
            if (c == '/')
                c = '\\';
        return std::string("K:\\") + kPhoneName + "\\" + kMemory + (r.empty() ? "" : "\\" + r);
    }
    static std::string Backing(const std::string& rel) {
        return paths::BackingDir(0) + "/" + kPhoneName + "/" + kMemory + "/" + rel;
    }
    static std::string Mounted(const std::string& rel) {
        return paths::MountPoint('K') + "/" + kPhoneName + "/" + kMemory + "/" + rel;
    }
    // The record kestrune keeps for an item (read beside the filter).
    static std::optional<SyncRecord> Record(const std::string& rel) {
        const std::string path = Backing(rel);
        std::vector<std::uint8_t> value;
        if (ntfile::QueryEa(path, fs::is_directory(path), SYNC_RECORD_XATTR_NAME, value) !=
            STATUS_SUCCESS)
            return std::nullopt;
        SyncRecord r;
        if (!DecodeSyncRecord(value.data(), value.size(), r))
            return std::nullopt;
        return r;
    }
    int SyncOff(const std::string& rel) {
        const auto r = Record(rel);
        return r ? static_cast<int>(r->SyncOff) : -1;
    }
    HostResult Menu(const std::string& rel, const std::string& entry) {
        return RunHost({"--no-launch", "menu", Local(rel), "--invoke", entry});
    }

    paths::testing::TempRoot root_;
    bus::testing::PrivateBus bus_;
    std::string monitorList_;
    std::string image_;
    std::string phone_;
    std::string log_ = root_.path() + "/kestrune.txt";
    RegKey user_;
    std::vector<pid_t> kestrunes_;
    std::vector<pid_t> strays_;
};

TEST_F(BusServersEndToEndTest, ExtensionsAndTheMailFeedReachTheRunningPrograms) {
    const pid_t kestrune = StartKestrune({});
    const std::string mount = paths::MountPoint('K');
    ASSERT_TRUE(WaitUntil(
        [&] {
            return RunShell("ls '" + mount + "/" + kPhoneName + "' >/dev/null 2>&1; ls '" +
                            Mounted("") + "' >/dev/null 2>&1; ls '" + Mounted("Notes") +
                            "' 2>/dev/null | grep -q list.txt") == 0;
        },
        90s))
        << "the phone's folders never reached the drive\n"
        << ReadFile(log_);
    for (const char* folder : {"Mail", "Office"})
        RunShell("ls '" + Mounted(folder) + "' >/dev/null 2>&1");
    ASSERT_EQ(SyncOff("Notes"), 0);
    ASSERT_EQ(SyncOff("Notes/list.txt"), 0);

    // --- The context menu. ---
    HostResult r = Menu("Notes", "Ignore from Synchronization");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Cannot access Service Communication Layer"), std::string::npos) << r.out;
    EXPECT_EQ(SyncOff("Notes"), 1);
    EXPECT_EQ(SyncOff("Notes/list.txt"), 1);

    r = Menu("Notes", "Activate Synchronization");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(SyncOff("Notes"), 0);
    EXPECT_EQ(SyncOff("Notes/list.txt"), 0);

    // A file the phone got meanwhile comes with the folder's sync, with its
    // record.
    std::ofstream(phone_ + "/C/Notes/added.txt") << "new on the phone\n";
    r = Menu("Notes/list.txt", "Synchronize");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto added = Record("Notes/added.txt");
    ASSERT_TRUE(added.has_value()) << r.out << ReadFile(log_);
    EXPECT_EQ(added->Kind, SyncRecordKind::MobileFile);

    // --- A caller of another user is refused and changes nothing. ---
    if (getuid() == 0) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            bus::ClientOptions o;
            o.activate = false;
            o.attach = false;
            std::unique_ptr<IFileSystemPxyService> drive;
            if (FAILED(busapi::CreateFileSystemPxyService(&drive, o)))
                _exit(11);
            _exit(drive->IgnoreFolder(Local("Notes")) == E_ACCESSDENIED ? 0 : 12);
        }
        strays_.push_back(child);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(SyncOff("Notes"), 0);
    }

    // --- POP3 mail into the folder "Mail". ---
    feed::testing::LoopbackPop3Server pop3("jane", "pop-secret");
    ASSERT_TRUE(pop3.Ok());
    // Dated after the account's start (the page's last sync date is now).
    pop3.AddMail("u1", MailText("Greetings over POP3", "Body of the POP3 mail.",
                                std::time(nullptr) + 2 * 3600));
    r = RunHost({"--no-launch", "props", Local("Mail"), "--set", "Protocol=POP3", "--set",
                 "POP3 Server=127.0.0.1", "--set",
                 "POP3 Server Port=" + std::to_string(pop3.Port()), "--set", "POP3 Account=jane",
                 // Its service then stays listed (one pass, then the wait).
                 "--set", "Mail Feed/Seek Time=10 min", "--set-secret", "POP3 Password", "--apply"},
                "pop-secret");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("Cannot access Service Communication Layer"), std::string::npos) << r.out;
    ASSERT_TRUE(WaitUntil(
        [&] { return !FilesHolding(Mounted("Mail"), "Body of the POP3 mail.").empty(); }, 60s))
        << "no POP3 mail in the folder\n"
        << ReadFile(log_) << ReadFile(root_.path() + "/state/sync_root.log");
    const pid_t feed = bus::testing::BusNameOwnerPid(busapi::kMailSyncServiceBusName);
    ASSERT_GT(feed, 0) << "the bus started kestrunempipe";
    EXPECT_NE(feed, kestrune);
    // Written through the mount: kestrune saw it and gave it to the phone.
    EXPECT_FALSE(FilesHolding(Backing("Mail"), "Body of the POP3 mail.").empty());
    EXPECT_TRUE(WaitUntil(
        [&] { return !FilesHolding(phone_ + "/C/Mail", "Body of the POP3 mail.").empty(); }, 60s))
        << "the mail never reached the phone";
    EXPECT_EQ(pop3.Logins(), 1);

    // --- An Exchange-kind account on "Office": a Maildir's mail exported. ---
    const std::string maildir = root_.path() + "/Maildir";
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(maildir + "/" + sub);
    std::ofstream(maildir + "/new/" + std::to_string(std::time(nullptr) - 60) + ".M1P1.e2e")
        << MailText("Quarterly figures", "Body of the exported mail.", std::time(nullptr) - 60);
    RegKey profile;
    ASSERT_EQ(profile.Create(HKEY_CURRENT_USER, mapi::kProfileKey), ERROR_SUCCESS);
    ASSERT_EQ(profile.SetString(mapi::kProfileMaildirValue, maildir), ERROR_SUCCESS);
    r = RunHost({"--no-launch", "props", Local("Office"), "--set", "Protocol=Exchange", "--set",
                 "Sync Range=Get All Mails", "--apply"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(WaitUntil(
        [&] { return !FilesHolding(Mounted("Office"), "Body of the exported mail.").empty(); },
        60s))
        << "no exported mail in the folder\n"
        << ReadFile(root_.path() + "/state/sync_root.log");
    const auto exported = FilesHolding(Mounted("Office"), "Body of the exported mail.");
    EXPECT_EQ(fs::path(exported[0]).extension(), ".txt");
    EXPECT_NE(ReadFile(exported[0]).find("Subject: Quarterly figures"), std::string::npos);

    // --- The Sync Monitor lists both services. ---
    {
        std::unique_ptr<IMailSyncService> monitor;
        ASSERT_EQ(busapi::CreateMailSyncService(&monitor), S_OK);
        EXPECT_EQ(bus::testing::BusNameOwnerPid(busapi::kMailSyncServiceBusName), feed)
            << "the same kestrunempipe";
        fs::remove(monitorList_);
        EXPECT_EQ(monitor->LaunchMonitor(), S_OK);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(monitorList_); }, 10s));
        const std::string list = ReadFile(monitorList_);
        EXPECT_NE(list.find(Local("Mail") + "\tPOP3 Mail\t"), std::string::npos) << list;
        EXPECT_NE(list.find(Local("Office") + "\tExchange Mail\t"), std::string::npos) << list;
    }

    // --- kestrune quits: it stops and releases the feed before its request
    // loop stops, then ends; kestrunempipe ends by its idle rule about 5 s
    // after the release. ---
    const std::string feedLog = root_.path() + "/state/sync_root.log";
    const auto stops = [&] {
        const std::string text = ReadFile(feedLog);
        std::size_t n = 0;
        for (std::size_t at = 0;
             (at = text.find("INFO: Sync Base Service stopping...", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const std::size_t stopsBefore = stops();
    ::kill(kestrune, SIGTERM);
    using Clock = std::chrono::steady_clock;
    Clock::time_point exited{}, gone{};
    int status = -1;
    WaitUntil(
        [&] {
            if (exited == Clock::time_point{} && process::WaitFor(kestrune, 10ms, &status)) {
                exited = Clock::now();
                EXPECT_GT(stops(), stopsBefore) << "kestrune stopped the feed before it ended";
            }
            if (!Alive(feed) && gone == Clock::time_point{})
                gone = Clock::now();
            return exited != Clock::time_point{} && gone != Clock::time_point{};
        },
        120s);
    ASSERT_NE(exited, Clock::time_point{}) << "kestrune never ended";
    kestrunes_.erase(std::remove(kestrunes_.begin(), kestrunes_.end(), kestrune), kestrunes_.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(log_);
    ASSERT_NE(gone, Clock::time_point{}) << "kestrunempipe never ended";
    // The release comes before kestrune's last steps (the revoke and its
    // pause of 1 s), so the feed ends by its idle rule about 5 s after the
    // release: a little after kestrune, or before it on a busy machine where
    // those last steps take long.
    EXPECT_LE(gone - exited, 15s);
}

} // namespace
} // namespace kestrune
