// What was done on the drive while nothing took its operations to the phone
// (the phone away while the engine serves, "Work Offline", kestrune not
// running while kestrunefsd alone keeps the drive) reaches the phone when it
// comes, though nothing lists a folder: an edit in place and a save by
// rename of a file the phone knows, new files and folders. The rules of a
// listing hold (both sides changed, or one new name made on both: both are
// kept and told), items outside synchronisation and excluded by their type
// stay on the drive, a delete refused while away stays undone, and only the
// folders holding changes are listed (by the engine itself).
//
// The phone's side is read from the simulator's folder; after the phone
// came back nothing opens or lists anything through the mount.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune::testing {
namespace {

using fsd::testing::ReadFile;

std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

// The files that must reach the phone by themselves, with their content.
const Tree kArriving = {{"Docs/known.txt", "edited in place"},
                        {"Docs/sed.txt", "beta"},
                        {"Docs/new.txt", "new"},
                        {"Docs/Sub/deep.txt", "deep"},
                        {"Fresh/f.txt", "f"}};

// The user switches the folder off (as the context menu's Ignore does).
TableStep SwitchOff(std::string folder) {
    return [folder](DriveTableTest& t) {
        ASSERT_TRUE(SetTreeSyncOff(t.DriveRoot(DriveTableTest::kSerialP) + "/" + folder, TRUE));
    };
}

// The engine starts (or goes online again) and is left alone.
TableStep BackAlone() {
    return [](DriveTableTest& t) { t.StartEngineAlone(); };
}

// The engine serves the phone again; from the log line of the step on,
// within 60 s (real time), the phone holds every arriving file, and the
// only folders listed are those holding changes, each once, by the engine
// itself.
TableStep ThePhoneGetsItAlone(TableStep back) {
    return [back](DriveTableTest& t) {
        const std::size_t before = t.LogLines().size();
        back(t);
        const std::string phone = t.PhoneRoot(DriveTableTest::kSerialP) + "/";
        const auto arrived = [&] {
            for (const TreeEntry& e : kArriving) {
                if (!std::filesystem::exists(phone + e.path) ||
                    ReadFile(phone + e.path) != e.content) {
                    return false;
                }
            }
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!arrived() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(arrived());
        // The conflicts' lines come with the same listings.
        t.WaitForLog(before, "SYNC: Conflict: X:\\P\\Phone memory\\Docs\\twin.txt");
        std::size_t docs = 0;
        std::size_t changed = 0;
        const std::vector<std::string> lines = t.LogLines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            EXPECT_EQ(l.find("Refreshed directory \\Phone memory\\Other"), std::string::npos) << l;
            EXPECT_EQ(l.find("Refreshed directory \\Phone memory\\Off"), std::string::npos) << l;
            docs += l.find("Refreshed directory \\Phone memory\\Docs (") != std::string::npos;
            if (l.find("SYNC: \\Phone memory\\Docs of P changed on the drive") !=
                std::string::npos) {
                EXPECT_EQ(docs, 0u) << "listed before the engine went to it";
                ++changed;
            }
        }
        EXPECT_EQ(docs, 1u);
        EXPECT_EQ(changed, 1u);
    };
}

DriveCase ChangedWhileAway(std::string name, TableStep away, TableStep back) {
    DriveCase c;
    c.name = std::move(name);
    c.phone = {{"Docs/known.txt", "known"}, {"Docs/sed.txt", "alpha"}, {"Docs/both.txt", "alpha"},
               {"Docs/rm.txt", "r"},        {"Other/o.txt", "o"},      {"Off/off.txt", "off"}};
    c.steps = {
        SwitchOff("Off"),
        std::move(away),
        Sh("printf 'edited in place' > \"$M/Docs/known.txt\""),
        Sh("sed -i s/alpha/beta/ \"$M/Docs/sed.txt\""),
        Sh("printf new > \"$M/Docs/new.txt\" && mkdir \"$M/Docs/Sub\" && "
           "printf deep > \"$M/Docs/Sub/deep.txt\" && mkdir \"$M/Fresh\" && "
           "printf f > \"$M/Fresh/f.txt\""),
        Sh("printf t > \"$M/Docs/Thumbs.db\""),
        Sh("printf 'edited while off' > \"$M/Off/off.txt\" && printf o > \"$M/Off/new.txt\""),
        ShFails("rm \"$M/Docs/rm.txt\"", "Permission denied"),
        Sh("printf 'the drive edit' > \"$M/Docs/both.txt\""),
        PhonePut("Docs/both.txt", "the phone's edit", Later()),
        Sh("printf 'made on the drive' > \"$M/Docs/twin.txt\""),
        PhonePut("Docs/twin.txt", "made on the phone", Later()),
        ThePhoneGetsItAlone(std::move(back)),
    };
    c.both = kArriving;
    c.both.insert(c.both.end(), {{"Docs/rm.txt", "r"}, {"Other/o.txt", "o"}, {"Off/", ""}});
    c.driveOnly = {{"Docs/both.txt", "the drive edit"},
                   {"Docs/twin.txt", "made on the drive"},
                   {"Docs/Thumbs.db", "t"},
                   {"Off/off.txt", "edited while off"},
                   {"Off/new.txt", "o"}};
    c.phoneOnly = {{"Docs/both.txt", "the phone's edit"},
                   {"Docs/twin.txt", "made on the phone"},
                   {"Off/off.txt", "off"}};
    c.log = {"SYNC: Conflict: X:\\P\\Phone memory\\Docs\\both.txt",
             "SYNC: Conflict: X:\\P\\Phone memory\\Docs\\twin.txt"};
    c.check = [](DriveTableTest& t) {
        for (const char* settled : {"Docs/known.txt", "Docs/sed.txt", "Docs/new.txt",
                                    "Docs/Sub/deep.txt", "Fresh/f.txt"}) {
            const SyncRecord r = t.Record(settled);
            EXPECT_EQ(r.LocalChanged, 0u) << settled;
            EXPECT_EQ(r.SyncOff, 0u) << settled;
            EXPECT_EQ(r.Status, SyncRecordStatus::Ok) << settled;
        }
        EXPECT_EQ(t.LogLinesHolding("SYNC: Conflict:"), 2u);
    };
    return c;
}

const DriveCase kDriveChanges[] = {
    ChangedWhileAway("PhoneDetachedThenAttached", Detach(), Attach()),
    ChangedWhileAway("WorkOfflineThenOnline", WorkOffline(), BackAlone()),
    ChangedWhileAway("KestruneNotRunningThenStarted", EngineGone(), BackAlone()),
};

INSTANTIATE_TEST_SUITE_P(DriveChanges, DriveTableTest, ::testing::ValuesIn(kDriveChanges),
                         CaseName);

} // namespace
} // namespace kestrune::testing
