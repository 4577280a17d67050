/*
 * The fixture and the step builders behind the end-to-end drive table. Each step builder captures
 * its arguments in a lambda that calls a DriveTableTest method when RunCase reaches it. RunCase
 * seeds the simulated phones, writes the settings, starts an engine (one phone, or two through
 * StartTwoPhones), may list the mount, runs the steps, waits for the expected log texts, runs the
 * case's check and then compares the trees. Log text reaches the fixture through LogTap, which
 * SetUp installs as the application log's receiver. The test clock now_ is what StartTwoPhones
 * hands the phones' file systems, and AdvanceClock, ReopenFolder and the restarts move it on.
 */
#include "kestrune/app/engine/testing/DriveTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "kestrune/app/engine/EngineOptions.h"
#include "kestrune/app/engine/PhoneDriverFactory.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"

namespace kestrune::testing {

namespace fs = std::filesystem;
using fsd::testing::ReadFile;
using fsd::testing::RunShell;

namespace {

// The memory drive's name: the drive of each seeded phone's configuration, and the last part of
// DriveRoot and MountRoot after "P" or "Q".
constexpr const char* kMemory = "Phone memory";

// Makes the parent folders, writes the content over any old file, then sets both the access and
// the modification time to time seconds (zero nanoseconds), so that seeded and put files carry a
// known date.
void WriteDated(const std::string& path, const std::string& content, std::int64_t time) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The lock file's folder is the service's own: ".kestrune" anywhere, and
// "data" when nothing but that is in it.
bool IsServiceOwn(const fs::path& root, const fs::path& p) {
    // Lexical and from the root, so that only a ".kestrune" at the root or directly under "data"
    // matches: "a/.kestrune" is not the service's.
    const std::string rel = p.lexically_relative(root).generic_string();
    if (rel == ".kestrune" || rel.rfind(".kestrune/", 0) == 0 || rel == "data/.kestrune" ||
        rel.rfind("data/.kestrune/", 0) == 0) {
        return true;
    }
    // An empty "data" folder counts as the service's too, since the loop finds no other entry.
    if (rel == "data") {
        for (const auto& e : fs::directory_iterator(p)) {
            if (e.path().filename() != ".kestrune") {
                return false;
            }
        }
        return true;
    }
    return false;
}

// path -> content, folders as "path/" -> "".
std::map<std::string, std::string> ReadTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // A missing root reads as an empty tree, so a phone or drive that lacks its folder compares as
    // holding nothing.
    if (!fs::is_directory(root, ec)) {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        // On the first iteration error the walk stops and the tree read so far is returned.
        if (ec) {
            break;
        }
        const fs::path& p = it->path();
        // The service's folders are not descended into, so nothing below them is listed or read.
        if (IsServiceOwn(root, p)) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // Lexically: a file the engine or the phone takes away meanwhile
        // (a transfer's temporary copy) has no canonical path to resolve.
        const std::string rel = p.lexically_relative(root).generic_string();
        if (it->is_directory(ec)) {
            // Folders are keyed with a trailing "/", the form TreeEntry uses, so Expected and
            // ReadTree keys line up.
            tree[rel + "/"] = "";
        } else {
            tree[rel] = ReadFile(p.string());
        }
    }
    return tree;
}

// Merges two trees, b after a, so a path in both takes b's content. Each parent folder is added:
// "a/b/c.txt" adds "a/" and "a/b/"; for "a/b/" the loop stops at the last slash (slash + 1 equals
// the size), adding only "a/".
std::map<std::string, std::string> Expected(const Tree& a, const Tree& b) {
    std::map<std::string, std::string> tree;
    for (const Tree* t : {&a, &b}) {
        for (const TreeEntry& e : *t) {
            tree[e.path] = e.content;
            // Every folder on the way is in the tree as well.
            for (auto slash = e.path.find('/');
                 slash != std::string::npos && slash + 1 < e.path.size();
                 slash = e.path.find('/', slash + 1)) {
                tree[e.path.substr(0, slash + 1)] = "";
            }
        }
    }
    return tree;
}

// Quoted when at most 60 characters, all printable ASCII; otherwise the length, so "a\n" reads as
// "2 bytes".
std::string Describe(const std::string& content) {
    bool printable = content.size() <= 60;
    for (char c : content) {
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable) {
        return "\"" + content + "\"";
    }
    return std::to_string(content.size()) + " bytes";
}

// Where two trees differ, one line per path.
std::string Difference(const std::map<std::string, std::string>& want,
                       const std::map<std::string, std::string>& got) {
    std::ostringstream out;
    // First what want holds but got lacks or holds differently, then in a second pass what only
    // got holds; equal trees give an empty text.
    for (const auto& [path, content] : want) {
        auto it = got.find(path);
        if (it == got.end()) {
            out << "  missing " << path << " " << Describe(content) << "\n";
        } else if (it->second != content) {
            out << "  " << path << ": " << Describe(it->second) << " instead of "
                << Describe(content) << "\n";
        }
    }
    for (const auto& [path, content] : got) {
        if (want.count(path) == 0) {
            out << "  unexpected " << path << " " << Describe(content) << "\n";
        }
    }
    return out.str();
}

} // namespace

std::string CaseName(const ::testing::TestParamInfo<DriveCase>& info) {
    return info.param.name;
}

void PrintTo(const DriveCase& c, std::ostream* os) {
    *os << c.name;
}

// --- steps ---

TableStep Sh(std::string command, int exit) {
    // Captured by value, so the step outlives the arguments of the case's initialiser.
    return [command, exit](DriveTableTest& t) {
        std::string errors;
        EXPECT_EQ(t.Shell(command, &errors), exit) << command << "\n" << errors;
    };
}

TableStep ShFails(std::string command, std::string text) {
    // Both the nonzero exit and the text in the error output must hold; either failing is its own
    // failure.
    return [command, text](DriveTableTest& t) {
        std::string errors;
        const int exit = t.Shell(command, &errors);
        EXPECT_NE(exit, 0) << command;
        EXPECT_NE(errors.find(text), std::string::npos) << command << "\n" << errors;
    };
}

TableStep Faults(std::string rules) {
    return [rules](DriveTableTest& t) { t.SetFaults(rules); };
}

TableStep PhonePut(std::string path, std::string content, std::int64_t time) {
    return [=](DriveTableTest& t) { t.PutOnPhone(DriveTableTest::kSerialP, path, content, time); };
}

TableStep PhonePutQ(std::string path, std::string content, std::int64_t time) {
    return [=](DriveTableTest& t) { t.PutOnPhone(DriveTableTest::kSerialQ, path, content, time); };
}

TableStep Detach() {
    return [](DriveTableTest& t) { t.DetachPhone(); };
}

TableStep Attach() {
    return [](DriveTableTest& t) { t.AttachPhone(); };
}

TableStep Include(std::string path) {
    return [path](DriveTableTest& t) {
        // Calls SetSyncOff with FALSE on the item's path under phone P's folder on the drive, not
        // through the mount.
        SetSyncOff(t.DriveRoot(DriveTableTest::kSerialP) + "/" + path, FALSE);
    };
}

TableStep EngineGone() {
    // An ASSERT failure leaves only this lambda; RunCase sees the fatal failure and ends the case.
    return [](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        t.WaitUntilServed();
        t.KillEngineProgram();
    };
}

TableStep Restart() {
    return [](DriveTableTest& t) { t.RestartEngine(); };
}

TableStep WorkOffline() {
    return [](DriveTableTest& t) { t.StopServing(); };
}

TableStep WorkOnline() {
    // The same as Restart: RestartEngine also waits for a refreshed listing.
    return [](DriveTableTest& t) { t.RestartEngine(); };
}

TableStep Unplug() {
    return [](DriveTableTest& t) { t.UnplugPhone(); };
}

TableStep PlugIn() {
    return [](DriveTableTest& t) { t.PlugInPhone(); };
}

TableStep TimePasses(std::int64_t seconds) {
    // The result of WaitUntilPhoneIsDrive is not checked; a tree that did not settle shows as a
    // mismatch in the final comparison.
    return [seconds](DriveTableTest& t) {
        t.AdvanceClock(seconds);
        t.WaitUntilPhoneIsDrive();
    };
}

TableStep Reopen(std::string folder) {
    return [folder](DriveTableTest& t) { t.ReopenFolder(DriveTableTest::kSerialP, folder); };
}

TableStep ReopenQ(std::string folder) {
    return [folder](DriveTableTest& t) { t.ReopenFolder(DriveTableTest::kSerialQ, folder); };
}

TableStep RestartTheEngine() {
    return [](DriveTableTest& t) { t.RestartEngineHere(); };
}

// --- the fixture ---

void DriveTableTest::LogTap::Receive(const char* text) {
    // Under the mutex, since engine threads may log while the test thread reads Lines.
    std::lock_guard lock(mutex_);
    text_ += text;
}

// Splits the whole text anew on each call, dropping a trailing '\r': "a\r\nb" gives "a" and "b".
// The text only grows, so an index taken from an earlier call stays valid for WaitForLog's after.
std::vector<std::string> DriveTableTest::LogTap::Lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

DriveTableTest::DriveTableTest() : EngineMountTest(kSerialP, "table-") {}

// Logging is enabled and the tap attached only once the base fixture is set up.
void DriveTableTest::SetUp() {
    EngineMountTest::SetUp();
    CApplicationLog::Instance().Enable(TRUE);
    CApplicationLog::Instance().SetReceiver(&log_);
}

// The engine program gets 10 s to end and each background shell 1 s, before the base teardown; the
// tap is detached last, so lines logged during teardown still land in it.
void DriveTableTest::TearDown() {
    if (engineProgram_ > 0) {
        process::End(engineProgram_, std::chrono::seconds(10));
        engineProgram_ = -1;
    }
    for (pid_t pid : background_) {
        process::End(pid, std::chrono::seconds(1));
    }
    background_.clear();
    EngineMountTest::TearDown();
    CApplicationLog::Instance().SetReceiver(nullptr);
}

std::string DriveTableTest::PhoneRoot(const std::string& serial) const {
    return conasim::PhoneDir(serial) + "/C";
}

std::string DriveTableTest::DriveRoot(const std::string& serial) const {
    // Any serial other than kSerialQ maps to "P".
    return backing_ + "/" + (serial == kSerialQ ? "Q" : "P") + "/" + kMemory;
}

std::string DriveTableTest::TransferFolder(const std::string& serial) const {
    return backing_ + "/" + (serial == kSerialQ ? "Q" : "P") + "/" +
           std::string(kTransferFolderName);
}

std::string DriveTableTest::MountRoot(const std::string& serial) const {
    return mount_ + "/" + (serial == kSerialQ ? "Q" : "P") + "/" + kMemory;
}

void DriveTableTest::SeedPhone(const std::string& serial, const std::string& name,
                               const Tree& tree) {
    // Only phones other than P get a device configuration written and are attached here.
    if (serial != kSerialP) {
        conasim::DeviceConfig c;
        c.serial = serial;
        c.friendlyName = name;
        c.model = "Sim";
        c.drives.push_back({"C:", kMemory, 0, "C"});
        std::string error;
        ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
        ASSERT_TRUE(conasim::SetAttached(serial, true));
    }
    fs::create_directories(PhoneRoot(serial));
    for (const TreeEntry& e : tree) {
        // Entries ending in "/" become folders; all others are files dated T0.
        if (!e.path.empty() && e.path.back() == '/') {
            fs::create_directories(PhoneRoot(serial) + "/" + e.path);
        } else {
            WriteDated(PhoneRoot(serial) + "/" + e.path, e.content, T0);
        }
    }
}

void DriveTableTest::StartTwoPhones() {
    // The phones' folders are made by the engine as it meets the phones.
    std::error_code ec;
    // Removes only a file or an empty folder; an error is ignored through ec.
    fs::remove(backing_ + "/P", ec);
    // The engine's first listings stamp folders with the system clock; the
    // test's clock starts later than that.
    now_ = static_cast<std::int64_t>(std::time(nullptr)) + 1000;
    std::string error;
    const auto options = engine::ParseEngineOptions(
        {"--backing", backing_, "--mount", mount_, "--letter", "X"}, &error);
    ASSERT_TRUE(options) << error;
    std::string why;
    engine_ = std::make_unique<engine::HeadlessEngine>();
    ASSERT_TRUE(
        engine_->Start(*options, &display_, engine::MakePhoneDriverFactory(*options, &why), &error))
        << error << " " << why;
    // The two-phone factory's driver is cast to CNokFileDeviceDriver to look the phones up by
    // serial.
    auto* driver = static_cast<CNokFileDeviceDriver*>(engine_->Driver());
    CNokFileSystem* p = nullptr;
    CNokFileSystem* q = nullptr;
    // Up to 1000 rounds, each listing P's and Q's folders through the mount (output and errors
    // dropped) and sleeping 20 ms, until both phones are found and both memory folders exist on
    // the drive.
    for (int i = 0; i < 1000 && (p == nullptr || q == nullptr || !fs::exists(DriveRoot(kSerialP)) ||
                                 !fs::exists(DriveRoot(kSerialQ)));
         ++i) {
        p = driver->FindPhone(kSerialP);
        q = driver->FindPhone(kSerialQ);
        RunShell("ls '" + mount_ + "/P' '" + mount_ + "/Q' >/dev/null 2>&1",
                 std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(p != nullptr && q != nullptr) << "the phones did not connect";
    ASSERT_TRUE(fs::exists(DriveRoot(kSerialP)) && fs::exists(DriveRoot(kSerialQ)))
        << "the phones' folders are not served";
    // Each call loads now_, so later moves of the clock are seen by both phones.
    p->SetClock([this] { return now_.load(); });
    q->SetClock([this] { return now_.load(); });
}

void DriveTableTest::RunCase(const DriveCase& c) {
    // Set first, so that steps can refuse what does not fit one or two phones.
    twoPhones_ = c.twoPhones;
    SeedPhone(kSerialP, "P", c.phone);
    if (twoPhones_) {
        SeedPhone(kSerialQ, "Q", c.phoneQ);
    }
    // An ASSERT in SeedPhone returns only from SeedPhone, so the fatal failure is checked here.
    if (HasFatalFailure()) {
        return;
    }
    // Each setting is written as a DWORD under CSystemProperties::kKey in HKEY_CURRENT_USER before
    // the engine starts.
    for (const auto& [name, value] : c.settings) {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, CSystemProperties::kKey), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDWORD(name, value), ERROR_SUCCESS) << name;
    }
    if (twoPhones_) {
        StartTwoPhones();
    } else {
        StartEngine();
    }
    if (HasFatalFailure()) {
        return;
    }
    if (c.listFirst) {
        // Every folder is opened once, as a user browsing the drive would.
        std::string errors;
        // $Q is listed only in cases with two phones.
        ASSERT_EQ(Shell("ls -R \"$M\" >/dev/null" +
                            std::string(twoPhones_ ? " && ls -R \"$Q\" >/dev/null" : ""),
                        &errors),
                  0)
            << errors;
    }
    for (const TableStep& step : c.steps) {
        step(*this);
        // A step skips the case where the machine lacks what it needs.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
    }
    // The engine may still be writing what the last step waited for (it
    // stores a record, then logs why): the log lines are waited for first.
    const auto missing = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> texts;
        for (const std::string& text : c.log) {
            if (std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find(text) != std::string::npos;
                })) {
                texts.push_back(text);
            }
        }
        return texts;
    };
    // At most 2000 rounds of 10 ms, about 20 s; a text never found is reported after the trees.
    for (int i = 0; i < 2000 && !missing(LogLines()).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.check) {
        c.check(*this);
    }
    // The case's check runs before the trees are compared.
    ExpectTrees(kSerialP, c.both, c.driveOnly, c.phoneOnly);
    if (twoPhones_) {
        ExpectTrees(kSerialQ, c.bothQ, c.driveOnlyQ, c.phoneOnlyQ);
    }
    for (const std::string& text : missing(LogLines())) {
        ADD_FAILURE() << "no log line holds \"" << text << "\"";
    }
}

void DriveTableTest::ExpectTrees(const std::string& serial, const Tree& both, const Tree& driveOnly,
                                 const Tree& phoneOnly) {
    // The drive should hold both plus driveOnly, the phone both plus phoneOnly.
    const auto wantDrive = Expected(both, driveOnly);
    const auto wantPhone = Expected(both, phoneOnly);
    const auto drive = ReadTree(DriveRoot(serial));
    const auto phone = ReadTree(PhoneRoot(serial));
    // The streamed Difference is built only when the comparison fails.
    EXPECT_TRUE(drive == wantDrive) << "the drive's tree of " << serial << ":\n"
                                    << Difference(wantDrive, drive);
    EXPECT_TRUE(phone == wantPhone) << "the phone's tree of " << serial << ":\n"
                                    << Difference(wantPhone, phone);
}

int DriveTableTest::Shell(const std::string& command, std::string* errors) {
    const std::string errorFile = dir_ + "/stderr";
    // The command is wrapped in braces so that all its error output goes to the file; the newline
    // ends the command before "}", so a command ending in a comment or without ";" still parses.
    std::string script = "M=" + Quote(MountRoot(kSerialP)) + "; Q=" + Quote(MountRoot(kSerialQ)) +
                         "; export M Q; { " + command + "\n} 2>" + Quote(errorFile);
    const int exit = RunShell(script, std::chrono::seconds(60));
    if (errors != nullptr) {
        *errors = ReadFile(errorFile);
    }
    return exit;
}

void DriveTableTest::SetFaults(const std::string& rules) {
    // Empty rules leave an empty fault file; the stall file is removed so that WaitForStall sees
    // only stalls under the new rules.
    std::ofstream(conasim::PhoneFaultsPath(kSerialP), std::ios::trunc) << rules;
    std::error_code ec;
    std::filesystem::remove(conasim::PhoneStalledPath(kSerialP), ec);
}

bool DriveTableTest::WaitForStall(const std::string& function) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::ifstream in(conasim::PhoneStalledPath(kSerialP));
        for (std::string line; std::getline(in, line);) {
            // The space after the name keeps "Get" from matching a line of "GetFile".
            if (line.rfind(function + " ", 0) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "no call of " << function << " was held on the phone";
    return false;
}

void DriveTableTest::PutOnPhone(const std::string& serial, const std::string& path,
                                const std::string& content, std::int64_t time) {
    WriteDated(PhoneRoot(serial) + "/" + path, content, time);
}

void DriveTableTest::DetachPhone() {
    // The simulator detaches phone P, then Phone() is set offline.
    ASSERT_FALSE(twoPhones_) << "detach is for phone P served alone";
    ASSERT_TRUE(conasim::SetAttached(kSerialP, false));
    Phone().SetOffline(TRUE);
}

void DriveTableTest::AttachPhone() {
    ASSERT_FALSE(twoPhones_) << "attach is for phone P served alone";
    ASSERT_TRUE(conasim::SetAttached(kSerialP, true));
    Phone().SetOffline(FALSE);
}

void DriveTableTest::UnplugPhone() {
    ASSERT_TRUE(twoPhones_) << "unplug is for phones served through the device manager";
    // Only lines after this count, so a "disconnected" line from an earlier unplug does not
    // satisfy the wait.
    const std::size_t before = LogLines().size();
    ASSERT_TRUE(conasim::SetAttached(kSerialP, false));
    ASSERT_TRUE(WaitForLog(before, "SYSTEM: P disconnected."));
}

void DriveTableTest::PlugInPhone() {
    ASSERT_TRUE(twoPhones_) << "plug in is for phones served through the device manager";
    const std::size_t before = LogLines().size();
    ASSERT_TRUE(conasim::SetAttached(kSerialP, true));
    ASSERT_TRUE(WaitForLog(before, "SYSTEM: Connected to P"));
}

bool DriveTableTest::WaitForLog(std::size_t after, const std::string& text) {
    // At most 2000 rounds of 10 ms, each scanning all lines from after on.
    for (int i = 0; i < 2000; ++i) {
        const std::vector<std::string> lines = LogLines();
        for (std::size_t n = after; n < lines.size(); ++n) {
            if (lines[n].find(text) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no log line holds \"" << text << "\"";
    return false;
}

void DriveTableTest::ReopenFolder(const std::string& serial, const std::string& folder) {
    // The clock moves 100 s on and the listings are forgotten before the folder is listed through
    // the mount.
    now_ += 100;
    ForgetListings();
    const std::string path = MountRoot(serial) + (folder.empty() ? "" : "/" + folder);
    EXPECT_EQ(RunShell("ls " + Quote(path) + " >/dev/null"), 0) << path;
}

bool DriveTableTest::StartEngineProgram() {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    EXPECT_NE(bin, nullptr) << "KESTRUNE_BIN_DIR is not set";
    // With two phones it returns false without a failure; a missing KESTRUNE_BIN_DIR fails above.
    if (bin == nullptr || twoPhones_) {
        return false;
    }
    // The in-process engine stops first, so that only the program serves phone P.
    StopEngine();
    const std::string output = dir_ + "/engine-program.out";
    // A program started before wrote to the same file: its lines count not.
    const std::size_t earlier = ReadFile(output).size();
    process::SpawnOptions options;
    options.out = process::Stream::AppendTo(output);
    options.err = process::Stream::SameAsStdout();
    engineProgram_ =
        process::Spawn({std::string(bin) + "/kestrune-engine", "--backing", backing_, "--mount",
                        mount_, "--letter", "X", "--serial", kSerialP, "--name", "P"},
                       options);
    EXPECT_GT(engineProgram_, 0) << "kestrune-engine did not start";
    // Up to 1000 rounds of 10 ms; a program that has already exited (WaitFor with zero timeout)
    // ends the wait with a failure that shows its output.
    for (int i = 0; i < 1000 && engineProgram_ > 0; ++i) {
        if (ReadFile(output).find("kestrune-engine: serving", earlier) != std::string::npos) {
            return true;
        }
        if (process::WaitFor(engineProgram_, std::chrono::milliseconds(0))) {
            engineProgram_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "kestrune-engine does not serve:\n" << ReadFile(output);
    return false;
}

void DriveTableTest::KillEngineProgramAndRestart() {
    KillEngineProgram();
    RestartEngine();
}

void DriveTableTest::WaitUntilServed() {
    const std::string probe = PhoneRoot(kSerialP) + "/Probe";
    // Up to 200 tries of 20 ms: the folder is removed and made again through the mount until it
    // shows on phone P; the final removal must succeed.
    for (int i = 0; i < 200 && !fs::exists(probe); ++i) {
        Shell("rmdir \"$M/Probe\" 2>/dev/null; mkdir \"$M/Probe\"", nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(probe)) << "the program takes no requests";
    EXPECT_EQ(Shell("rmdir \"$M/Probe\"", nullptr), 0);
}

std::string DriveTableTest::EngineProgramOutput() const {
    return ReadFile(dir_ + "/engine-program.out");
}

void DriveTableTest::RestartEngineHere() {
    ASSERT_FALSE(twoPhones_) << "the restart is for phone P served alone";
    StopEngine();
    RestartEngine();
}

std::size_t DriveTableTest::UploadsPutOff() {
    // Zero when no in-process engine exists.
    return engine_ ? Phone().DeferredUploads().Count() : 0;
}

std::uint64_t DriveTableTest::ServedCount(FsdRequestType type) const {
    return engine_ ? engine_->Driver()->GetServedCount(static_cast<DWORD>(type)) : 0;
}

void DriveTableTest::KillEngineProgram() {
    if (engineProgram_ > 0) {
        ::kill(engineProgram_, SIGKILL);
        EXPECT_TRUE(process::WaitFor(engineProgram_, std::chrono::seconds(20)));
        engineProgram_ = -1;
    }
}

void DriveTableTest::QuitEngineProgram() {
    if (engineProgram_ > 0) {
        int status = 0;
        // The exit status must be zero as well as the end coming within 30 s.
        EXPECT_TRUE(process::End(engineProgram_, std::chrono::seconds(30), &status))
            << "the program did not quit on SIGTERM";
        EXPECT_EQ(process::ExitCode(status), 0);
        engineProgram_ = -1;
    }
}

void DriveTableTest::StartEngineAlone() {
    // The clock never goes back: 1000 s past the later of now_ and the system time.
    now_ = std::max<std::int64_t>(now_.load(), std::time(nullptr)) + 1000;
    StartEngine();
}

void DriveTableTest::RestartEngine() {
    // The drive's folder exists already: the engine serves once a folder
    // opened through the mount (after its refresh interval) is listed by it.
    const std::size_t before = LogLines().size();
    // The program stamped what it listed with the system clock; the test's
    // clock goes on from later than that.
    now_ = std::max<std::int64_t>(now_.load(), std::time(nullptr)) + 1000;
    StartEngine();
    // Up to 500 rounds: list P's memory folder through the mount, then look for a refresh line
    // written after the restart began.
    for (int i = 0; i < 500; ++i) {
        RunShell("ls " + Quote(MountRoot(kSerialP)) + " >/dev/null", std::chrono::seconds(20));
        const std::vector<std::string> lines = LogLines();
        for (std::size_t n = before; n < lines.size(); ++n) {
            if (lines[n].find("SYNC: Refreshed directory") != std::string::npos) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the restarted engine lists nothing";
}

void DriveTableTest::ShellInBackground(const std::string& command) {
    // Only $M is set; output and errors are dropped, and the pid is kept for WaitBackground or
    // TearDown.
    const std::string script = "M=" + Quote(MountRoot(kSerialP)) + "; export M; " + command;
    process::SpawnOptions options;
    options.out = process::Stream::Null();
    options.err = process::Stream::Null();
    const pid_t pid = process::Spawn({"/bin/sh", "-c", script}, options);
    EXPECT_GT(pid, 0) << command;
    if (pid > 0) {
        background_.push_back(pid);
    }
}

void DriveTableTest::WaitBackground(std::chrono::seconds timeout) {
    for (pid_t pid : background_) {
        // Each shell is waited for up to timeout; one that does not end is a failure and is ended
        // with 1 s.
        if (!process::WaitFor(pid, timeout)) {
            ADD_FAILURE() << "a background shell did not end";
            process::End(pid, std::chrono::seconds(1));
        }
    }
    background_.clear();
}

void DriveTableTest::AdvanceClock(std::int64_t seconds) {
    now_ += seconds;
    ForgetListings();
}

bool DriveTableTest::WaitUntilPhoneIsDrive() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        // Both trees are read anew each round, with the service's folders left out, as in the
        // final comparison.
        if (ReadTree(DriveRoot(kSerialP)) == ReadTree(PhoneRoot(kSerialP))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

SyncRecord DriveTableTest::Record(const std::string& path, bool folder) {
    SyncRecord record;
    SyncRecord read;
    // Read into a separate record, so a failed read returns the zero record rather than a partial
    // one.
    if (ReadSyncRecord(DriveRoot(kSerialP) + "/" + path, &read, folder ? TRUE : FALSE)) {
        record = read;
    }
    return record;
}

std::vector<std::string> DriveTableTest::LogLines() {
    return log_.Lines();
}

std::size_t DriveTableTest::LogLinesHolding(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : LogLines()) {
        // Counts lines, not occurrences: a line holding text twice counts once.
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

} // namespace kestrune::testing
