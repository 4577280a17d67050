#pragma once
// The table of end-to-end cases of the drive as people use it: kestrunefsd
// serving the drive, the engine answering its requests, and one or two
// simulated phones. Each case seeds the phone, starts the engine, lists
// every folder through the mount (ls -R), runs its steps (plain shell
// commands on the mount, the simulator's fault rules, detaching and
// attaching the phone, the test's clock) and ends with a byte-for-byte
// comparison of the drive's tree and the phone's tree against the case's
// expectation.
//
// Streams of work add cases in their own source file of the table target
// (tests/table/*.cpp) and instantiate the one parameterised test with their
// own prefix:
//
//   const DriveCase kMine[] = {
//       {.name = "SedInPlace",
//        .phone = {{"a.txt", "alpha"}},
//        .steps = {Sh("sed -i s/alpha/beta/ \"$M/a.txt\"")},
//        .both = {{"a.txt", "beta"}}},
//   };
//   INSTANTIATE_TEST_SUITE_P(Mine, DriveTableTest, ::testing::ValuesIn(kMine), CaseName);
//
// Shell commands see $M, the phone P's memory drive folder in the mount
// ("<mount>/P/Phone memory"), and $Q, the same folder of phone Q (cases with
// twoPhones). Paths of trees are relative to those folders; a folder ends
// in "/". The lock file's folder (".kestrune", and "data" when it holds
// nothing else) is left out of every comparison.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/app/engine/testing/EngineMountTest.h"
#include "kestrune/core/log/ILogReceiver.h"
#include "platform/fsd/FsdRequest.h"

namespace kestrune::testing {

// One file ("a/b.txt" with its content) or folder ("a/") of a tree.
struct TreeEntry {
    std::string path;
    std::string content;
};
using Tree = std::vector<TreeEntry>;

class DriveTableTest;
using TableStep = std::function<void(DriveTableTest&)>;

struct DriveCase {
    std::string name = {}; // the test's name: letters and digits only
    // What phone P (and Q) hold before the engine starts; files dated T0.
    Tree phone = {};
    Tree phoneQ = {};
    std::vector<TableStep> steps = {};
    // At the end: what the drive and the phone both hold, byte for byte, and
    // what only one side holds. The trees must match exactly.
    Tree both = {};
    Tree driveOnly = {};
    Tree phoneOnly = {};
    // The same for phone Q (cases with twoPhones).
    Tree bothQ = {};
    Tree driveOnlyQ = {};
    Tree phoneOnlyQ = {};
    // Texts each of which some log line must contain.
    std::vector<std::string> log = {};
    // Any further check, run after the steps.
    TableStep check = {};
    // Serve two phones (P and Q) through the device manager, as the kestrune
    // program does, instead of phone P alone.
    bool twoPhones = false;
    // Open every folder through the mount before the steps, as a user
    // browsing the drive would. Without it the steps meet the drive as a
    // typed path, a bookmark or a script does: only the phones' own folders
    // and their memory folders are there.
    bool listFirst = true;
    // Values of the user's settings, written before the engine starts.
    std::vector<std::pair<std::string, DWORD>> settings = {};
};

std::string CaseName(const ::testing::TestParamInfo<DriveCase>& info);
void PrintTo(const DriveCase& c, std::ostream* os);

// --- steps ---
// Runs the shell command; its exit code must be exit.
TableStep Sh(std::string command, int exit = 0);
// Runs the shell command; it must fail, and its error output contain text.
TableStep ShFails(std::string command, std::string text);
// Replaces phone P's fault rules (empty: none).
TableStep Faults(std::string rules);
// Puts a file on phone P (or Q) behind the engine's back, dated time.
TableStep PhonePut(std::string path, std::string content, std::int64_t time);
TableStep PhonePutQ(std::string path, std::string content, std::int64_t time);
// Phone P leaves (as a pulled cable) or comes back (not with twoPhones).
TableStep Detach();
TableStep Attach();
// The user includes the drive item of phone P again (after a failure mark
// or an exclusion), as the context menu does.
TableStep Include(std::string path);
// Phone P's cable is pulled (or put back) while the engine serves both
// phones through the device manager, as kestrune does (cases with
// twoPhones): the engine takes P's folder off the drive's served roots, so
// that kestrunefsd alone answers for it until P is back.
TableStep Unplug();
TableStep PlugIn();
// kestrune is not running: the engine program served phone P and was
// killed (kill -9), so that kestrunefsd alone serves the drive until
// Restart starts the engine again (and it has listed P's memory folder).
TableStep EngineGone();
TableStep Restart();
// The service stops as "Work Offline" stops it, and starts again as
// "Work Offline" unticked does (then it has listed P's memory folder).
TableStep WorkOffline();
TableStep WorkOnline();
// The engine's clock moves on by seconds, so that uploads put off until then
// are due, and the step waits (at most 20 s) until phone P's tree is the
// drive's, as the engine brings it there by itself.
TableStep TimePasses(std::int64_t seconds);
// Opens folder of phone P (or Q) once its refresh interval has passed.
TableStep Reopen(std::string folder = "");
TableStep ReopenQ(std::string folder = "");
// The engine of this process stops and starts afresh, as after a restart of
// kestrune (phone P served alone); it has listed P's memory folder once.
TableStep RestartTheEngine();

class DriveTableTest : public EngineMountTest, public ::testing::WithParamInterface<DriveCase> {
public:
    static constexpr const char* kSerialP = "TABLEP";
    static constexpr const char* kSerialQ = "TABLEQ";

    DriveTableTest();

    void SetUp() override;
    void TearDown() override;

    // Seeds, starts, lists, runs the steps and compares.
    void RunCase(const DriveCase& c);

    // What the steps use.
    int Shell(const std::string& command, std::string* errors);
    // Replaces phone P's fault rules and forgets which calls they stalled.
    void SetFaults(const std::string& rules);
    // Waits until a call of function on phone P is held by a stall rule
    // (its caller is inside the call); false (with a failure) when none is
    // within 30 s.
    bool WaitForStall(const std::string& function);
    void PutOnPhone(const std::string& serial, const std::string& path, const std::string& content,
                    std::int64_t time);
    void DetachPhone();
    void AttachPhone();
    void UnplugPhone();
    void PlugInPhone();
    // Waits until a log line written after the first `after` lines holds
    // text; false (with a failure) when none comes within 20 s.
    bool WaitForLog(std::size_t after, const std::string& text);
    void ReopenFolder(const std::string& serial, const std::string& folder);
    // Moves the test's clock on (folders become due for a refresh; the
    // drive forgets how long the engine's listings stand).
    void AdvanceClock(std::int64_t seconds);
    // Waits (at most 20 s) until phone P's tree is the drive's; whether it
    // came to be.
    bool WaitUntilPhoneIsDrive();
    // Ends the engine that serves the case in this process and serves
    // phone P with the program kestrune-engine instead, until
    // KillEngineProgram; false (with a failure) when the program does not
    // start.
    bool StartEngineProgram();
    // SIGKILL to the program, reaped; then the engine serves in this
    // process again, started afresh as after a restart of kestrune, and has
    // listed phone P's memory folder once.
    void KillEngineProgramAndRestart();
    // Its two halves: after KillEngineProgram no engine serves phone P (the
    // drive is kestrunefsd's alone) until RestartEngine.
    void KillEngineProgram();
    void RestartEngine();
    // The program quits as a user quits it (SIGTERM), and must end with 0
    // within 30 s.
    void QuitEngineProgram();
    // The engine serving in this process starts afresh, as after a restart
    // of kestrune, and nothing is opened or listed through the mount: what
    // it does, it does by itself.
    void StartEngineAlone();
    // Stops the engine that serves the case in this process (RestartEngine
    // starts it again).
    void StopServing() { StopEngine(); }
    // Waits until operations on the drive reach the program (it takes
    // requests a moment after it says it serves): a folder made through the
    // mount shows on phone P, and is removed again through the mount.
    void WaitUntilServed();
    // The program's process id while it serves (-1 otherwise).
    pid_t EngineProgramPid() const { return engineProgram_; }
    // What the program wrote (its log, with LogWhenStartup set).
    std::string EngineProgramOutput() const;
    // The same as RestartEngine for the engine serving in this process.
    void RestartEngineHere();
    // How many uploads the engine serving in this process has put off (until
    // their next try, or after the pause that follows an upload).
    std::size_t UploadsPutOff();
    // How many requests of type the engine serving in this process has
    // served since it started.
    std::uint64_t ServedCount(FsdRequestType type) const;
    // Runs the shell command in the background (no wait); WaitBackground
    // waits for all of them, at most timeout each.
    void ShellInBackground(const std::string& command);
    void WaitBackground(std::chrono::seconds timeout);
    // The record of a drive item (path as in trees); a zero record when
    // it has none.
    SyncRecord Record(const std::string& path, bool folder = false);
    // Every log line written since the case started.
    std::vector<std::string> LogLines();
    // How many of them hold text.
    std::size_t LogLinesHolding(const std::string& text);
    // Folders of the phones' memory drives on the phone and on the drive.
    std::string PhoneRoot(const std::string& serial) const;
    std::string DriveRoot(const std::string& serial) const;
    // The same in the mount (what $M and $Q hold).
    std::string MountRoot(const std::string& serial) const;
    // The folder on the drive that the phone's downloads are written in
    // until complete.
    std::string TransferFolder(const std::string& serial) const;

private:
    class LogTap : public ILogReceiver {
    public:
        void Receive(const char* text) override;
        std::vector<std::string> Lines();

    private:
        std::mutex mutex_;
        std::string text_;
    };

    void SeedPhone(const std::string& serial, const std::string& name, const Tree& tree);
    void StartTwoPhones();
    void ExpectTrees(const std::string& serial, const Tree& both, const Tree& driveOnly,
                     const Tree& phoneOnly);

    bool twoPhones_ = false;
    LogTap log_;
    pid_t engineProgram_ = -1;
    std::vector<pid_t> background_;
};

} // namespace kestrune::testing
