// The component is found, created and asked for its interface the way the
// mail feed does it, with a readable reason when that cannot be done; the
// created object runs the image feed from the album setting.
#include "platform/feed/FeedModule.h"
#include "platform/feed/FeedComponent.h"
#include "platform/feed/FeedSettings.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::feed;
namespace fs = std::filesystem;

namespace {

void SetPlatformValue(const char* name, const std::string& value) {
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kFeedSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, value), ERROR_SUCCESS);
}

} // namespace

TEST(FeedModule, CreatesTheLayerBesideTheProgram) {
    paths::testing::TempRoot root;
    EXPECT_EQ(fs::path(FeedModulePath()).filename(), "libkestrunefeed.so");
    void* out = nullptr;
    std::string error;
    ASSERT_EQ(
        CreateFeedObject(CLSID_FeedCommunicationLayer, IID_IFeedCommunicationLayer, &out, &error),
        S_OK)
        << error;
    auto* layer = static_cast<IFeedCommunicationLayer*>(out);

    // A server text that is no host name is an error, and no crash.
    LONG result = 0;
    EXPECT_EQ(layer->SyncPop3Mail("evil/x", 110, 0, "u", "p", 0, 1, "/nonexistent", "", &result),
              S_OK);
    EXPECT_EQ(result, kFeedError);

    // The image feed runs from the album setting.
    const std::string albums = root.MakeDir("albums");
    fs::create_directories(albums + "/jane");
    std::ofstream(albums + "/jane/x.jpg") << "X";
    const std::string drive = root.MakeDir("drive");
    fs::create_directories(drive + "/Pics");
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
    SetPlatformValue(kFeedAlbumFolderValue, albums);
    result = 7;
    EXPECT_EQ(layer->SyncImageFeed("K:\\Pics", "jane", "pw", "", "", 1, &result), S_OK);
    EXPECT_EQ(result, kFeedSuccess);
    EXPECT_TRUE(fs::exists(drive + "/Pics/x.jpg"));
    EXPECT_EQ(layer->SyncImageFeed("K:\\Pics", "john", "pw", "", "", 0, &result), S_OK);
    EXPECT_EQ(result, kFeedLogonError);
    layer->Release();
}

TEST(FeedModule, ClassAndInterfaceAreChecked) {
    paths::testing::TempRoot root;
    void* out = reinterpret_cast<void*>(1);
    std::string error;
    const GUID other = *GuidFromString("{74027CB4-045B-4A45-8C86-D6207768FF70}");
    EXPECT_EQ(CreateFeedObject(other, IID_IFeedCommunicationLayer, &out, &error),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(error.find("class"), std::string::npos) << error;
    EXPECT_EQ(CreateFeedObject(CLSID_FeedCommunicationLayer, other, &out, &error), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(FeedModule, AMissingLibraryOrEntryPointGivesAReason) {
    paths::testing::TempRoot root;
    void* out = nullptr;
    std::string error;
    SetPlatformValue(kFeedModuleValue, root.path() + "/libmissing.so");
    EXPECT_EQ(
        CreateFeedObject(CLSID_FeedCommunicationLayer, IID_IFeedCommunicationLayer, &out, &error),
        REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("libmissing.so"), std::string::npos) << error;
    EXPECT_EQ(out, nullptr);

    // A library that is no feed component: the C library.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &info), 0);
    SetPlatformValue(kFeedModuleValue, info.dli_fname);
    error.clear();
    EXPECT_EQ(
        CreateFeedObject(CLSID_FeedCommunicationLayer, IID_IFeedCommunicationLayer, &out, &error),
        REGDB_E_CLASSNOTREG);
    EXPECT_NE(error.find("KestruneFeedCreateInstance"), std::string::npos) << error;
}
