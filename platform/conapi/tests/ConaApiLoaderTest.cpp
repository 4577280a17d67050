/*
 * Checks how ConaApi binds a connectivity module at run time. With nothing loaded, every call
 * answers ECONA_NOT_INITIALIZED. A module that lacks a function answers
 * ECONA_API_FUNCTION_NOT_FOUND for that function only, and Unload puts the object back in the
 * unloaded state. The last test checks which module ConaModulePath picks from the machine and user
 * settings. BinDir is the folder of the default module, where the test modules are found too.
 */
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaModulePath.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/Locations.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace kestrune {
namespace {

std::string BinDir() {
    // Cuts DefaultModulePath at its last slash, so the test modules are looked for beside the
    // simulator.
    const std::string p = ConaApi::DefaultModulePath();
    return p.substr(0, p.find_last_of('/'));
}

TEST(ConaApiLoader, WithoutAModuleEveryCallIsNotInitialized) {
    ConaApi api;
    EXPECT_FALSE(api.IsLoaded());
    std::uint32_t n = 0, media = 1, dev = 0;
    DMHANDLE dm = 0;
    FSHANDLE fs = 0;
    FINDHANDLE find = 0;
    ConaFolderInfo folder;
    ConaFileInfo file;
    const std::string name = "a", folderPath = "\\\\C:";
    // The same answer from every kind of call, before anything is touched.
    for (std::uint32_t r :
         {api.DMAPI_Initialize(32, 0), api.FSAPI_Initialize(32, 0), api.CFAPI_Terminate(0),
          api.CONAOpenDM(&dm), api.CONAGetDeviceCount(dm, &n),
          api.CONAOpenFS("S", &media, &fs, &dev), api.CONAFindBegin(fs, 0, &find, folderPath),
          api.CONAFindNextFolder(find, &folder), api.CONAFindNextFile(find, &file),
          api.CONACreateFolder(fs, name, folderPath),
          api.CONACopyFile(fs, 0x12, &name, folderPath, "/tmp/x"), api.CONACancel(fs),
          api.CONAFreeFileDataMemory(nullptr)})
        EXPECT_EQ(r, ECONA_NOT_INITIALIZED);
    // The allocator has no result code, so its not-loaded answer is a null pointer.
    EXPECT_EQ(api.CONAAllocFileDataMemory(0), nullptr);
}

TEST(ConaApiLoader, AModuleThatCannotBeLoadedLeavesNothingLoaded) {
    ConaApi api;
    std::string error;
    EXPECT_FALSE(api.Load(BinDir() + "/no-such-module.so", &error));
    // A failed Load reports through the error text as well as the return value.
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(api.IsLoaded());
    EXPECT_EQ(api.DMAPI_Initialize(32, 0), ECONA_NOT_INITIALIZED);
    // An empty path is refused too.
    EXPECT_FALSE(api.Load("", &error));
}

TEST(ConaApiLoader, AMissingFunctionIsReportedAsNotFound) {
    ConaApi api;
    std::string error;
    // The partial module exports only DMAPI_Initialize, so the load itself succeeds and only the
    // absent functions fail.
    ASSERT_TRUE(api.Load(BinDir() + "/libconapi_partial_module.so", &error)) << error;
    EXPECT_EQ(api.DMAPI_Initialize(32, 0), 0u);
    DMHANDLE dm = 0;
    EXPECT_EQ(api.CONAOpenDM(&dm), ECONA_API_FUNCTION_NOT_FOUND);
    EXPECT_EQ(api.FSAPI_Initialize(32, 0), ECONA_API_FUNCTION_NOT_FOUND);
    // Like the other missing calls, the allocator gives null instead of a code.
    EXPECT_EQ(api.CONAAllocFileDataMemory(4), nullptr);
    api.Unload();
    // After Unload the object answers as if nothing had ever been loaded.
    EXPECT_EQ(api.DMAPI_Initialize(32, 0), ECONA_NOT_INITIALIZED);
}

TEST(ConaApiLoader, TheSimulatorBesideTheProgramLoadsAndAnswers) {
    ConaApi api;
    std::string error;
    ASSERT_TRUE(api.Load(ConaApi::DefaultModulePath(), &error)) << error;
    EXPECT_EQ(api.CFAPI_Initialize(CONA_CFAPI_VERSION, 0), 0u);
    EXPECT_EQ(api.CFAPI_Terminate(0), 0u);
    // Symbol finds any exported name, including the simulator's SimCounters.
    EXPECT_NE(api.Symbol("SimCounters"), nullptr);
    // Internal names of the module stay inside it.
    EXPECT_EQ(api.Symbol("_ZN8kestrune5paths7DataDirB5cxx11Ev"), nullptr);
}

TEST(ConaApiLoader, TheModuleIsTheUsersSettingThenTheMachinesThenTheSimulator) {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    std::string dir = base && *base ? base : "/tmp";
    paths::EnsureDir(dir);
    std::string root = dir + "/conapath-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which needs the writable buffer of root.
    ASSERT_NE(mkdtemp(root.data()), nullptr);
    // Every later step runs with KESTRUNE_ROOT set to the fresh folder; it is unset again at the
    // end.
    setenv("KESTRUNE_ROOT", root.c_str(), 1);

    // With no setting at all, the simulator is chosen.
    EXPECT_EQ(ConaModulePath(), ConaApi::DefaultModulePath());
    RegKey machine, user;
    ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, kConaSettingsKey), 0);
    ASSERT_EQ(machine.SetString(kConaModuleValue, "libconapi_partial_module.so"), 0);
    // A bare file name from the machine key is taken relative to the default module's folder.
    EXPECT_EQ(ConaModulePath(), BinDir() + "/libconapi_partial_module.so");
    ConaApi api;
    ASSERT_TRUE(api.Load(ConaModulePath()));
    // The missing-function answer comes before any check of the null argument.
    EXPECT_EQ(api.CONAOpenDM(nullptr), ECONA_API_FUNCTION_NOT_FOUND);
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, kConaSettingsKey), 0);
    ASSERT_EQ(user.SetString(kConaModuleValue, "/opt/vendor/libconnectivity.so"), 0);
    // A user value wins over the machine value and is used as written.
    EXPECT_EQ(ConaModulePath(), "/opt/vendor/libconnectivity.so");

    // A module the machine names that others could change is not loaded:
    // the simulator stands in. The user's own choice stays the user's.
    ASSERT_EQ(user.DeleteValue(kConaModuleValue), 0);
    const std::string shared = root + "/shared";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    ASSERT_EQ(machine.SetString(kConaModuleValue, shared + "/libconnectivity.so"), 0);
    EXPECT_EQ(ConaModulePath(), ConaApi::DefaultModulePath());
    ASSERT_EQ(user.SetString(kConaModuleValue, shared + "/libconnectivity.so"), 0);
    // The same shared path is accepted when the user names it.
    EXPECT_EQ(ConaModulePath(), shared + "/libconnectivity.so");
    machine.Close();
    user.Close();
    unsetenv("KESTRUNE_ROOT");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace kestrune
