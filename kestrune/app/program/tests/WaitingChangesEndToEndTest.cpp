// The kestrune program run for real (offscreen, on a private bus, with a
// simulated phone), quit and started again: what the drive holds for the
// phone reaches it after the start while nothing opens or lists a folder.
// An upload that failed before a quit goes by itself; so do an edit of a
// file the phone knows and a new file, saved through the drive while
// kestrune was not running (the filter alone kept the drive). The phone's
// side is read from the simulator's folder. Every process started here (and
// every service kestrune started) is ended by its id, every mount undone.
#include "kestrune/app/program/testing/LoggedProgramTest.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/process/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using process::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace fsd::testing;

constexpr const char* kNotesListed = "SYNC: Refreshed directory \\Phone memory\\Notes";

class WaitingChangesEndToEndTest : public program::testing::LoggedProgramTest {
protected:
    void SetUp() override {
        LoggedProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        phone_ = MakePhone(kSerial);
        ASSERT_NO_FATAL_FAILURE(ServeDriveK());
        notes_ = paths::MountPoint('K') + "/Test Phone/Phone memory/Notes";
    }
    // kestrune serves the phone: its notes were listed through the drive
    // and their list came down from the phone.
    pid_t StartAndOpenTheNotes() {
        const pid_t kestrune = StartKestrune();
        EXPECT_TRUE(NotesReachTheDrive(paths::MountPoint('K'))) << Output();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return Output().find("SYNC: Copied file K:\\Test Phone\\Phone memory\\Notes\\"
                                     "list.txt from Test Phone") != std::string::npos;
            },
            30s))
            << Output();
        return kestrune;
    }
    // The user quits kestrune (a termination signal, as the session's end
    // or Exit sends): it ends with 0.
    void Quit(pid_t kestrune) { EXPECT_EQ(Finish(kestrune, 90s, true), 0) << Output(); }
    void SetPhoneFaults(const std::string& rules) {
        std::ofstream(phone_ + "/faults", std::ios::trunc) << rules;
    }
    // Within 60 s the phone's notes hold each file as given.
    bool ThePhoneHoldsWithinAMinute(const std::vector<std::pair<std::string, std::string>>& files) {
        return WaitUntil(
            [&] {
                for (const auto& [name, content] : files) {
                    const std::string path = phone_ + "/C/Notes/" + name;
                    if (!std::filesystem::exists(path) || ReadFile(path) != content)
                        return false;
                }
                return true;
            },
            60s);
    }

    static constexpr const char* kSerial = "E2E-0021";
    std::string phone_;
    std::string notes_;
};

// An upload that failed waits across a quit: kestrune started again and
// left alone sends it, without a listing of its folder.
TEST_F(WaitingChangesEndToEndTest, AnUploadWaitingAcrossAQuitGoesAfterTheStart) {
    const pid_t first = StartAndOpenTheNotes();
    SetPhoneFaults("fail CONACopyFile\n");
    const std::string saved = root_.path() + "/saved.txt";
    std::ofstream(saved) << "written while the phone failed\n";
    // cp reports the failed close.
    EXPECT_NE(RunShell("cp '" + saved + "' '" + notes_ + "/waiting.txt' 2>/dev/null"), 0);
    Quit(first);
    EXPECT_FALSE(std::filesystem::exists(phone_ + "/C/Notes/waiting.txt"));
    SetPhoneFaults("");

    const std::size_t before = Output().size();
    const pid_t second = StartKestrune();
    EXPECT_TRUE(ThePhoneHoldsWithinAMinute({{"waiting.txt", "written while the phone failed\n"}}))
        << Output().substr(before);
    const std::string log = Output().substr(before);
    EXPECT_NE(log.find("1 file(s) of Test Phone wait to go to the phone; they are sent now."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kNotesListed), std::string::npos) << log;
    Quit(second);
}

// kestrune not running (the filter alone keeps the drive): the list the
// phone knows is edited and a new file saved through the drive. Started
// again and left alone, kestrune sends both; the engine itself
// synchronises the folder that holds the changes, and nothing listed it
// before.
TEST_F(WaitingChangesEndToEndTest, ChangesSavedWhileKestruneWasNotRunningGoAfterTheStart) {
    Quit(StartAndOpenTheNotes());
    const std::string edited = "shopping: milk, bread, eggs\n";
    std::ofstream(notes_ + "/list.txt", std::ios::trunc) << edited;
    std::ofstream(notes_ + "/reply.txt") << "saved while kestrune was not running\n";
    ASSERT_EQ(ReadFile(notes_ + "/list.txt"), edited);

    const std::size_t before = Output().size();
    const pid_t second = StartKestrune();
    EXPECT_TRUE(ThePhoneHoldsWithinAMinute(
        {{"list.txt", edited}, {"reply.txt", "saved while kestrune was not running\n"}}))
        << Output().substr(before);
    const std::string log = Output().substr(before);
    const auto found =
        log.find("SYNC: \\Phone memory\\Notes of Test Phone changed on the drive while the changes "
                 "could not reach the phone; it is synchronised now.");
    ASSERT_NE(found, std::string::npos) << log;
    EXPECT_EQ(log.find(kNotesListed), log.find(kNotesListed, found)) << log;
    EXPECT_EQ(log.find("SYNC: Conflict:"), std::string::npos) << log;
    Quit(second);
}

} // namespace
} // namespace kestrune
