/*
 * Checks how engine command lines parse and resolve. A line names either a drive letter (--drive)
 * or a backing and mount folder pair with an optional --letter, and may add a phone serial, name
 * and module. ResolveDrive then fills in the missing side from the drive letter table: the folders
 * for a letter, or a letter for the folders. Each test builds that table in its own TempRoot with
 * DefineDosDevice.
 */
#include "kestrune/app/engine/EngineOptions.h"

#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

namespace kestrune::engine {
namespace {

TEST(EngineOptionsTest, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        char letter;
        bool define;
    };
    // Letter 0 means none was given. Lowercase and a trailing colon are accepted ('x' gives 'X',
    // "Y:" gives 'Y'), while "C:" and "XY" are refused. The two forms cannot be mixed, --name
    // needs a non-empty --serial, and a mount equal to the backing folder is refused even with a
    // trailing slash.
    const Case cases[] = {
        {{"--drive", "x"}, true, 'X', false},
        {{"--drive", "Y:"}, true, 'Y', false},
        {{"--backing", "/tmp/b", "--mount", "/tmp/m"}, true, 0, true},
        {{"--backing", "/tmp/b", "--mount", "/tmp/m", "--letter", "q:"}, true, 'Q', true},
        {{"--drive", "C:"}, false, 0, false},
        {{"--drive", "XY"}, false, 0, false},
        {{"--drive"}, false, 0, false},
        {{"--backing", "/tmp/b"}, false, 0, false},
        {{"--drive", "X", "--mount", "/tmp/m"}, false, 0, false},
        {{"--backing", "/tmp/b", "--mount", "/tmp/b/"}, false, 0, false},
        {{"--drive", "X", "--serial", "S1"}, true, 'X', false},
        {{"--drive", "X", "--serial", "S1", "--name", "P", "--module", "/m.so"}, true, 'X', false},
        {{"--drive", "X", "--module", "/m.so"}, true, 'X', false},
        {{"--drive", "X", "--name", "P"}, false, 0, false},
        {{"--drive", "X", "--serial", ""}, false, 0, false},
        {{"--drive", "X", "--serial", "S1", "--name", ""}, false, 0, false},
        {{"--drive", "X", "--serial"}, false, 0, false},
        // A second letter is refused, not taken over the first.
        {{"--drive", "X", "--drive", "Y"}, false, 0, false},
        {{"--drive", "X", "--letter", "Y"}, false, 0, false},
        {{"--backing", "/tmp/b", "--mount", "/tmp/m", "--letter", "q", "--letter", "r"},
         false,
         0,
         false},
        {{"--verbose"}, false, 0, false},
        {{}, false, 0, false},
    };
    for (const auto& c : cases) {
        // Joined arguments label each failure, for example "--drive X --drive Y ".
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        std::string error;
        const auto o = ParseEngineOptions(c.args, &error);
        // ASSERT ends the whole test at the first case whose outcome differs.
        ASSERT_EQ(o.has_value(), c.ok) << joined << error;
        if (!o) {
            // Every refused line must say why.
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(o->letter, c.letter) << joined;
        EXPECT_EQ(o->defineLetter, c.define) << joined;
    }
}

TEST(EngineOptionsTest, OnePhoneByItsSerial) {
    std::string error;
    auto every = ParseEngineOptions({"--drive", "X"}, &error);
    ASSERT_TRUE(every);
    EXPECT_TRUE(every->serial.empty()); // every phone the device manager lists
    auto one = ParseEngineOptions({"--drive", "X", "--serial", "S1", "--module", "/m.so"}, &error);
    ASSERT_TRUE(one) << error;
    EXPECT_EQ(one->serial, "S1");
    // With --serial but no --name, the name is "Phone".
    EXPECT_EQ(one->name, "Phone");
    EXPECT_EQ(one->module, "/m.so");
    auto named = ParseEngineOptions({"--drive", "X", "--serial", "S1", "--name", "P"}, &error);
    ASSERT_TRUE(named) << error;
    EXPECT_EQ(named->name, "P");
}

TEST(EngineOptionsTest, DriveLetterTableGivesBothViews) {
    paths::testing::TempRoot root;
    std::string error;
    auto o = ParseEngineOptions({"--drive", "X:"}, &error);
    ASSERT_TRUE(o);
    // X: is not in the table yet, so there is nothing to resolve.
    EXPECT_FALSE(ResolveDrive(*o, &error)); // not defined
    // The target's trailing 2 is what maps to BackingDir(2) below.
    ASSERT_TRUE(paths::DefineDosDevice(0, "X:", "\\Device\\kestrunefd\\kestrunefd2"));
    ASSERT_TRUE(ResolveDrive(*o, &error)) << error;
    EXPECT_EQ(o->backing, paths::BackingDir(2));
    EXPECT_EQ(o->mount, paths::MountPoint('X'));

    // A plain folder has no filter in front of it: nothing to serve.
    const std::string plain = root.MakeDir("plain");
    ASSERT_TRUE(paths::DefineDosDevice(0, "Y:", plain));
    o = ParseEngineOptions({"--drive", "Y"}, &error);
    EXPECT_FALSE(ResolveDrive(*o, &error));
}

TEST(EngineOptionsTest, GivenFoldersTakeAFreeLetterOrTheirOwn) {
    paths::testing::TempRoot root;
    const std::string b = root.MakeDir("b"), m = root.MakeDir("m");
    std::string error;
    // K: points at another folder, so it is not free for b and m.
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", root.MakeDir("other")));
    auto o = ParseEngineOptions({"--backing", b, "--mount", m}, &error);
    ASSERT_TRUE(ResolveDrive(*o, &error)) << error;
    // With K taken, resolution picks L and marks it to be defined.
    EXPECT_EQ(o->letter, 'L');
    EXPECT_TRUE(o->defineLetter);

    // A letter taken by another target is refused; one already over the
    // backing folder is used as it is and left defined.
    o = ParseEngineOptions({"--backing", b, "--mount", m, "--letter", "K"}, &error);
    EXPECT_FALSE(ResolveDrive(*o, &error));
    // M: already points at b, so it is accepted and not defined again.
    ASSERT_TRUE(paths::DefineDosDevice(0, "M:", b));
    o = ParseEngineOptions({"--backing", b, "--mount", m, "--letter", "M"}, &error);
    ASSERT_TRUE(ResolveDrive(*o, &error)) << error;
    EXPECT_FALSE(o->defineLetter);
}

} // namespace
} // namespace kestrune::engine
