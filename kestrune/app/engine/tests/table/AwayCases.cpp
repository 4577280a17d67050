// What the drive does while its phone is not served: unplugged while
// kestrune runs, "Work Offline", kestrune not running (kestrunefsd alone
// serves the drive then), or the phone offline while the engine still serves
// its folder. An item the phone knows is neither deleted nor renamed away
// (EACCES, and kestrune's log says why), nor is its record broken or taken
// away; items only the drive knows are free, under names the phone can hold
// (EINVAL otherwise); a save by rename (sed -i, a temporary file moved over the file) is an
// edit of the file it replaces. At the next connection every change that
// was allowed reaches the phone, none is undone, and a file the phone
// changed meanwhile keeps both copies.
#include <ctime>
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

// rename(2) by a program that reports its errno as it is.
std::string Rename(const std::string& from, const std::string& to) {
    return "python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' \"$M/" + from +
           "\" \"$M/" + to + "\"";
}

// The everyday operations of the cases, run while the phone is away.
std::vector<TableStep> WhileAway() {
    return {
        // The record is neither broken nor taken away to let a delete through.
        ShFails("setfattr -n user.kestrune.sync -v garbage \"$M/rm.txt\"", "Invalid argument"),
        ShFails("setfattr -x user.kestrune.sync \"$M/rm.txt\"", "Operation not permitted"),
        ShFails("rm \"$M/rm.txt\"", "Permission denied"),
        ShFails("rmdir \"$M/Dir\"", "Permission denied"),
        ShFails("mv \"$M/mv.txt\" \"$M/moved.txt\"", "Permission denied"),
        ShFails("mv -f \"$M/src.txt\" \"$M/target.txt\"", "Permission denied"),
        Sh("printf new > \"$M/fresh.txt\" && mv -f \"$M/fresh.txt\" \"$M/target.txt\""),
        Sh("sed -i s/alpha/beta/ \"$M/sed.txt\""),
        Sh("python3 -c 'import os, sys\n"
           "p = sys.argv[1]\n"
           "with open(p + \".tmp\", \"w\") as f:\n"
           "    f.write(\"two\"); f.flush(); os.fsync(f.fileno())\n"
           "os.replace(p + \".tmp\", p)' \"$M/py.txt\""),
        Sh(": > \"$M/trunc.txt\" && printf short > \"$M/trunc.txt\""),
        Sh("printf made > \"$M/new.txt\" && mv \"$M/new.txt\" \"$M/renamed.txt\" && "
           "mkdir \"$M/NewDir\" && mv \"$M/NewDir\" \"$M/NewDir2\" && "
           "printf gone > \"$M/tmp.txt\" && rm \"$M/tmp.txt\""),
        // Names the phone cannot hold, as while it is served.
        ShFails("mkdir \"$M/off:bad\"", "Invalid argument"),
        ShFails("touch \"$M/x.txt:s\"", "Invalid argument"),
        ShFails("printf x > \"$M/space \"", "Invalid argument"),
        ShFails(Rename("renamed.txt", "renamed:x"), "Invalid argument"),
        // Saved by rename on the drive while the phone edits it too.
        Sh("sed -i s/alpha/beta/ \"$M/both.txt\""),
        PhonePut("both.txt", "phone edit", Later()),
    };
}

DriveCase Away(std::string name, TableStep away, TableStep back, bool twoPhones = false) {
    DriveCase c;
    c.name = std::move(name);
    c.phone = {{"rm.txt", "r"},   {"Dir/", ""},          {"mv.txt", "m"},
               {"src.txt", "s"},  {"target.txt", "t"},   {"sed.txt", "alpha"},
               {"py.txt", "one"}, {"trunc.txt", "long"}, {"both.txt", "alpha"}};
    c.steps.push_back(std::move(away));
    for (TableStep& step : WhileAway()) {
        c.steps.push_back(std::move(step));
    }
    c.steps.push_back(std::move(back));
    c.steps.push_back(Reopen());
    c.steps.push_back(Reopen());
    c.both = {{"rm.txt", "r"},   {"Dir/", ""},           {"mv.txt", "m"},
              {"src.txt", "s"},  {"target.txt", "new"},  {"sed.txt", "beta"},
              {"py.txt", "two"}, {"trunc.txt", "short"}, {"renamed.txt", "made"},
              {"NewDir2/", ""}};
    c.driveOnly = {{"both.txt", "beta"}};
    c.phoneOnly = {{"both.txt", "phone edit"}};
    c.log = {"Access is denied: No phone connected, work in offline mode", "SYNC: Conflict:"};
    c.check = [](DriveTableTest& t) {
        for (const char* settled : {"target.txt", "sed.txt", "py.txt", "trunc.txt"}) {
            const SyncRecord r = t.Record(settled);
            EXPECT_EQ(r.LocalChanged, 0u) << settled;
            EXPECT_EQ(r.SyncOff, 0u) << settled;
        }
        EXPECT_EQ(t.Record("both.txt").SyncOff, 1u);
    };
    c.twoPhones = twoPhones;
    return c;
}

// A first upload failed and the phone kept the empty file its create made
// (it could not be removed then): the file waits to go to the phone, which
// knows the item, so it is neither deleted nor renamed away while the phone
// is not served; once the phone is back its content goes over the empty
// file. Before, the file was left out of synchronisation for good.
DriveCase UnsentAway(std::string name, TableStep away, TableStep back, bool twoPhones = false) {
    DriveCase c;
    c.name = std::move(name);
    c.phone = {{"kept.txt", "k"}};
    c.steps = {Faults("fail CONACopyFile code=0x80300001\nfail CONADeleteFile\n"),
               Sh("printf content > \"$M/new.bin\""),
               Faults(""),
               std::move(away),
               ShFails("rm \"$M/new.bin\"", "Permission denied"),
               ShFails("mv \"$M/new.bin\" \"$M/other.bin\"", "Permission denied"),
               std::move(back),
               Reopen()};
    c.both = {{"kept.txt", "k"}, {"new.bin", "content"}};
    c.log = {"Access is denied: No phone connected, work in offline mode"};
    c.twoPhones = twoPhones;
    return c;
}

const DriveCase kAway[] = {
    Away("UnpluggedWhileKestruneRuns", Unplug(), PlugIn(), true),
    Away("WorkOffline", WorkOffline(), WorkOnline()),
    Away("KestruneNotRunning", EngineGone(), Restart()),
    Away("PhoneOfflineWhileTheEngineServes", Detach(), Attach()),
    UnsentAway("UnsentUnpluggedWhileKestruneRuns", Unplug(), PlugIn(), true),
    UnsentAway("UnsentWorkOffline", WorkOffline(), WorkOnline()),
    UnsentAway("UnsentKestruneNotRunning", EngineGone(), Restart()),
    UnsentAway("UnsentPhoneOfflineWhileTheEngineServes", Detach(), Attach()),
};

INSTANTIATE_TEST_SUITE_P(Away, DriveTableTest, ::testing::ValuesIn(kAway), CaseName);

} // namespace
} // namespace kestrune::testing
