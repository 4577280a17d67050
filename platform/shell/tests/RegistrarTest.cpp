// Registration scripts: what each key mode creates and removes, and that
// registering then unregistering leaves the registry as it was.
#include "platform/shell/Registrar.h"

#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/testing/RegistryDump.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::shell;
using Mode = RegScriptKey::Mode;

namespace {

// Returns "<missing>" when the key cannot be opened or the value cannot be read, so a failed
// lookup shows in the comparison.
std::string Read(HKEY root, const std::string& key, const std::string& value) {
    RegKey k;
    std::string text;
    if (k.Open(root, key) != ERROR_SUCCESS || k.QueryString(value, text) != ERROR_SUCCESS)
        return "<missing>";
    return text;
}

// CLSID is NoRemove, so unregistering keeps it. The class key is ForceRemove, with a default value
// and an AppID taken from the substitutions, and it holds an ordinary InprocServer32 subkey.
// Test.Prog.1 is a second, ordinary top-level key.
RegScript ClassScript() {
    RegScriptKey cls{"{11111111-2222-3333-4444-555555555555}",
                     Mode::ForceRemove,
                     "Test Class",
                     {{"AppID", "%APPID%"}},
                     {}};
    cls.subkeys.push_back(
        {"InprocServer32", Mode::Normal, "%MODULE%", {{"ThreadingModel", "Apartment"}}, {}});
    RegScript s;
    s.keys.push_back({"CLSID", Mode::NoRemove, {}, {}, {cls}});
    s.keys.push_back({"Test.Prog.1", Mode::Normal, "Test Class", {}, {}});
    return s;
}

const RegSubstitutions kSubs{{"MODULE", "/opt/lib/x.so"}, {"APPID", "{AAAA}"}};

} // namespace

TEST(Registrar, WritesSubstitutedKeysAndRemovesThemAgain) {
    paths::testing::TempRoot root;
    {
        // A sibling class made before the snapshot checks that unregistering leaves other classes
        // under CLSID alone. The block closes the key before the registry is dumped.
        RegKey pre;
        ASSERT_EQ(pre.Create(HKEY_CLASSES_ROOT, "CLSID\\{99999999-0000-0000-0000-000000000000}"),
                  ERROR_SUCCESS);
    }
    // Snapshot of the whole registry to compare with after unregistering.
    const std::string before = shell::testing::DumpRegistry();

    ASSERT_EQ(RegisterScript(ClassScript(), kSubs), S_OK);
    const std::string cls = "CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, cls, ""), "Test Class");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, cls, "AppID"), "{AAAA}");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", ""), "/opt/lib/x.so");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Apartment");

    // A ForceRemove key loses what a stale registration left in it.
    {
        RegKey stale;
        ASSERT_EQ(stale.Create(HKEY_CLASSES_ROOT, cls + "\\Stale"), ERROR_SUCCESS);
    }
    // Registering again clears the ForceRemove class key first, which removes the Stale subkey.
    ASSERT_EQ(RegisterScript(ClassScript(), kSubs), S_OK);
    RegKey gone;
    EXPECT_EQ(gone.Open(HKEY_CLASSES_ROOT, cls + "\\Stale"), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(UnregisterScript(ClassScript(), kSubs), S_OK);
    // The NoRemove parent and its other class stay; everything else is gone.
    EXPECT_EQ(shell::testing::DumpRegistry(), before);
    // Unregistering what is not there is not an error.
    EXPECT_EQ(UnregisterScript(ClassScript(), kSubs), S_OK);
}

TEST(Registrar, SubstitutionKeepsUnknownNamesAndPercent) {
    // %NAME% is replaced for a known name and %% becomes a single %, while an unknown name and a
    // lone % stay as written.
    EXPECT_EQ(Substitute("%MODULE%|%%|%NOPE%|50%", kSubs), "/opt/lib/x.so|%|%NOPE%|50%");
}

TEST(Registrar, ReadOnlyMachineHiveFailsWithAccessDenied) {
    paths::testing::TempRoot root;
    // The variable makes the machine hive refuse writes. It is unset at the end so later tests can
    // write again.
    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    RegScript s;
    s.root = HKEY_LOCAL_MACHINE;
    s.keys.push_back({"Software\\Test", Mode::Normal, "x", {}, {}});
    EXPECT_EQ(RegisterScript(s, kSubs), E_ACCESSDENIED);
    unsetenv("KESTRUNE_HKLM_READONLY");
}
