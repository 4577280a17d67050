#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;
using namespace std::string_literals;

namespace {

const char* const kKey = CSystemProperties::kKey;

using DwordGetter = HRESULT (CSystemProperties::*)(DWORD&, HKEY);
using DwordSetter = HRESULT (CSystemProperties::*)(DWORD);
using StringGetter = HRESULT (CSystemProperties::*)(std::string&, HKEY);

class SettingsTest : public ::testing::Test {
protected:
    RegKey Key(HKEY root) {
        RegKey k;
        EXPECT_EQ(k.Create(root, kKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        return k;
    }
    RegValue Stored(HKEY root, const char* name) {
        RegValue v;
        RegKey k;
        if (k.Open(root, kKey) == ERROR_SUCCESS)
            k.QueryValue(name, v);
        return v;
    }
    static std::vector<BYTE> Utf16(const std::u16string& s, bool nul) {
        std::vector<BYTE> b;
        for (char16_t c : s) {
            b.push_back(static_cast<BYTE>(c));
            b.push_back(static_cast<BYTE>(c >> 8));
        }
        if (nul)
            b.insert(b.end(), {0, 0});
        return b;
    }
    paths::testing::TempRoot root_;
};

TEST_F(SettingsTest, RefreshIntervalsAreWrittenBackWhenMissing) {
    struct Case {
        const char* name;
        DwordGetter get;
        DWORD def;
    };
    const Case cases[] = {
        {"RootRefresh", &CSystemProperties::GetRootRefresh, 60},
        {"FolderRefresh", &CSystemProperties::GetFolderRefresh, 20},
        {"LockRefresh", &CSystemProperties::GetLockRefresh, 120000},
    };
    RegKey user = Key(HKEY_CURRENT_USER);
    RegKey machine = Key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(machine.SetDWORD("LockRefresh", 5000), ERROR_SUCCESS);
    CSystemProperties props;
    for (const auto& c : cases) {
        DWORD v = 7;
        EXPECT_EQ((props.*c.get)(v, HKEY_CURRENT_USER), S_OK) << c.name;
        EXPECT_EQ(v, c.def);
        const RegValue stored = Stored(HKEY_CURRENT_USER, c.name);
        EXPECT_EQ(stored.type, REG_DWORD) << c.name;
        EXPECT_EQ(stored.data.size(), 4u);
        // A value of another type is replaced as well.
        ASSERT_EQ(user.SetString(c.name, "9"), ERROR_SUCCESS);
        v = 7;
        EXPECT_EQ((props.*c.get)(v, HKEY_CURRENT_USER), S_OK);
        EXPECT_EQ(v, c.def);
        ASSERT_EQ(user.SetDWORD(c.name, 33), ERROR_SUCCESS);
        EXPECT_EQ((props.*c.get)(v, HKEY_CURRENT_USER), S_OK);
        EXPECT_EQ(v, 33u);
    }
    // Asked for the machine key, the default goes into the machine key.
    DWORD v = 0;
    EXPECT_EQ(props.GetRootRefresh(v, HKEY_LOCAL_MACHINE), S_OK);
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "RootRefresh").type, REG_DWORD);
    EXPECT_EQ(props.GetLockRefresh(v, HKEY_LOCAL_MACHINE), S_OK);
    EXPECT_EQ(v, 5000u);
    // A machine key this process cannot write cannot be opened for writing.
    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    v = 7;
    EXPECT_EQ(props.GetFolderRefresh(v, HKEY_LOCAL_MACHINE), E_FAIL);
    EXPECT_EQ(v, 7u);
}

TEST_F(SettingsTest, DwordsOfAnotherTypeOrSizeFail) {
    RegKey user = Key(HKEY_CURRENT_USER);
    const BYTE eight[8] = {5};
    const BYTE four[4] = {5};
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Case cases[] = {
        {"text", REG_SZ, Utf16(u"5", true)},
        {"eight bytes", REG_DWORD, {eight, eight + 8}},
        {"binary", REG_BINARY, {four, four + 4}},
        {"two bytes", REG_DWORD, {5, 0}},
    };
    CSystemProperties props;
    for (const auto& c : cases) {
        ASSERT_EQ(user.SetValue("SyncTime", c.type, c.data.data(), c.data.size()), ERROR_SUCCESS);
        DWORD v = 3;
        EXPECT_EQ(props.GetSyncTime(v, HKEY_CURRENT_USER), E_FAIL) << c.what;
        EXPECT_EQ(v, 3u) << c.what;
    }
    ASSERT_EQ(user.DeleteValue("SyncTime"), ERROR_SUCCESS);
    DWORD v = 3;
    EXPECT_EQ(props.GetSyncTime(v, HKEY_CURRENT_USER), E_FAIL);
    ASSERT_EQ(user.SetDWORD("SyncTime", 5), ERROR_SUCCESS);
    EXPECT_EQ(props.GetSyncTime(v, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(v, 5u);
}

TEST_F(SettingsTest, StringReadRules) {
    RegKey user = Key(HKEY_CURRENT_USER);
    const std::u16string image259(259, u'i');
    struct Case {
        const char* what;
        const char* name;
        StringGetter get;
        DWORD type;
        std::vector<BYTE> data;
        bool ok;
        std::string expect;
    };
    const Case cases[] = {
        {"259 units", "Image", &CSystemProperties::GetImage, REG_SZ, Utf16(image259, true), true,
         std::string(259, 'i')},
        {"260 units", "Image", &CSystemProperties::GetImage, REG_SZ, Utf16(image259 + u"i", true),
         false, ""},
        {"19 units", "Encoding", &CSystemProperties::GetEncoding, REG_SZ,
         Utf16(std::u16string(19, u'e'), true), true, std::string(19, 'e')},
        {"20 units", "Encoding", &CSystemProperties::GetEncoding, REG_SZ,
         Utf16(std::u16string(20, u'e'), true), false, ""},
        {"odd byte count",
         "Encoding",
         &CSystemProperties::GetEncoding,
         REG_SZ,
         {'a', 0, 0, 0, 0},
         false,
         ""},
        {"no NUL", "Encoding", &CSystemProperties::GetEncoding, REG_SZ, Utf16(u"utf8", false),
         false, ""},
        {"empty data", "Encoding", &CSystemProperties::GetEncoding, REG_SZ, {}, false, ""},
        {"binary", "Encoding", &CSystemProperties::GetEncoding, REG_BINARY, Utf16(u"a", true),
         false, ""},
        {"expand as stored", "Image", &CSystemProperties::GetImage, REG_EXPAND_SZ,
         Utf16(u"%HOME%/d.img", true), true, "%HOME%/d.img"},
        {"up to first NUL", "Encoding", &CSystemProperties::GetEncoding, REG_SZ,
         Utf16(u"ab\0cd"s, true), true, "ab"},
        {"unpaired surrogate",
         "Encoding",
         &CSystemProperties::GetEncoding,
         REG_SZ,
         {0x00, 0xD8, 0, 0},
         false,
         ""},
        {"non-ASCII", "Image", &CSystemProperties::GetImage, REG_SZ, Utf16(u"/ü/𝄞.img", true), true,
         "/ü/𝄞.img"},
    };
    CSystemProperties props;
    for (const auto& c : cases) {
        ASSERT_EQ(user.SetValue(c.name, c.type, c.data.data(), c.data.size()), ERROR_SUCCESS);
        std::string v = "keep";
        const HRESULT hr = (props.*c.get)(v, HKEY_CURRENT_USER);
        EXPECT_EQ(hr, c.ok ? S_OK : E_FAIL) << c.what;
        EXPECT_EQ(v, c.ok ? c.expect : "keep") << c.what;
    }
}

TEST_F(SettingsTest, UnreadableDriveBecomesEmpty) {
    CSystemProperties props;
    std::string v = "keep";
    EXPECT_EQ(props.GetDrive(v, HKEY_CURRENT_USER), E_FAIL); // no key at all
    EXPECT_EQ(v, "keep");

    RegKey user = Key(HKEY_CURRENT_USER);
    ASSERT_EQ(user.SetString("Drive", "K"), ERROR_SUCCESS);
    EXPECT_EQ(props.GetDrive(v, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(v, "K");
    ASSERT_EQ(user.SetString("Drive", "K:\\"), ERROR_SUCCESS);
    EXPECT_EQ(props.GetDrive(v, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(v, "");
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, "Drive").data, (std::vector<BYTE>{0, 0}));

    // Read under the machine key, the empty Drive still goes to the user.
    RegKey machine = Key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(user.SetString("Drive", "K"), ERROR_SUCCESS);
    v = "keep";
    EXPECT_EQ(props.GetDrive(v, HKEY_LOCAL_MACHINE), S_OK);
    EXPECT_EQ(v, "");
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, "Drive").data, (std::vector<BYTE>{0, 0}));
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "Drive").type, REG_NONE);
}

TEST_F(SettingsTest, ProgressUsedIsReadOncePerProcess) {
    {
        RegKey machine = Key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(machine.SetDWORD("ProgressUsed", 1), ERROR_SUCCESS);
    }
    CSystemProperties props;
    RegKey user;
    ASSERT_EQ(user.Open(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    DWORD stored = 0;
    EXPECT_EQ(user.QueryDWORD("ProgressUsed", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(props.SetProgressUsed(0), S_OK);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD v = 9;
        EXPECT_EQ(props.GetProgressUsed(v, root), S_OK);
        EXPECT_EQ(v, 1u);
    }
    EXPECT_EQ(user.QueryDWORD("ProgressUsed", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, 0u);
    // The next process reads the user's 0.
    CSystemProperties next;
    DWORD v = 9;
    EXPECT_EQ(next.GetProgressUsed(v, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(v, 0u);
}

TEST_F(SettingsTest, NothingStoredMeansNothingWrittenAndEveryGetterFails) {
    CSystemProperties props;
    struct stat st;
    EXPECT_NE(stat((root_.path() + "/config/hkcu.db").c_str(), &st), 0);
    const DwordGetter getters[] = {
        &CSystemProperties::GetLogWhenStartup,   &CSystemProperties::GetDnDConfirmation,
        &CSystemProperties::GetMountWhenStartup, &CSystemProperties::GetSyncOnExit,
        &CSystemProperties::GetSyncTime,         &CSystemProperties::GetSyncMode,
        &CSystemProperties::GetImageSize,        &CSystemProperties::GetMailSyncWhenStartup,
        &CSystemProperties::GetRootRefresh,      &CSystemProperties::GetFolderRefresh,
        &CSystemProperties::GetLockRefresh,      &CSystemProperties::GetProgressUsedAutoSync,
    };
    for (auto get : getters) {
        DWORD v = 42;
        EXPECT_EQ((props.*get)(v, HKEY_CURRENT_USER), E_FAIL);
        EXPECT_EQ(v, 42u);
    }
    // ProgressUsed was read (and failed) while the store was built: from then
    // on it answers the cached 0, which is also its default (off).
    DWORD progress = 42;
    EXPECT_EQ(props.GetProgressUsed(progress, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(progress, 0u);
    for (StringGetter get : {&CSystemProperties::GetDrive, &CSystemProperties::GetImage,
                             &CSystemProperties::GetEncoding}) {
        std::string v = "keep";
        EXPECT_EQ((props.*get)(v, HKEY_CURRENT_USER), E_FAIL);
        EXPECT_EQ(v, "keep");
    }
    // A setter creates the key; then the intervals are written back.
    EXPECT_EQ(props.SetSyncMode(1), S_OK);
    DWORD v = 0;
    EXPECT_EQ(props.GetRootRefresh(v, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(v, 60u);
}

TEST_F(SettingsTest, SettersRoundTrip) {
    struct Case {
        DwordSetter set;
        DwordGetter get;
    };
    const Case cases[] = {
        {&CSystemProperties::SetLogWhenStartup, &CSystemProperties::GetLogWhenStartup},
        {&CSystemProperties::SetDnDConfirmation, &CSystemProperties::GetDnDConfirmation},
        {&CSystemProperties::SetMountWhenStartup, &CSystemProperties::GetMountWhenStartup},
        {&CSystemProperties::SetSyncOnExit, &CSystemProperties::GetSyncOnExit},
        {&CSystemProperties::SetSyncTime, &CSystemProperties::GetSyncTime},
        {&CSystemProperties::SetSyncMode, &CSystemProperties::GetSyncMode},
        {&CSystemProperties::SetImageSize, &CSystemProperties::GetImageSize},
        {&CSystemProperties::SetMailSyncWhenStartup, &CSystemProperties::GetMailSyncWhenStartup},
        {&CSystemProperties::SetProgressUsedAutoSync, &CSystemProperties::GetProgressUsedAutoSync},
    };
    CSystemProperties props;
    DWORD n = 100;
    for (const auto& c : cases) {
        EXPECT_EQ((props.*c.set)(++n), S_OK);
        DWORD v = 0;
        EXPECT_EQ((props.*c.get)(v, HKEY_CURRENT_USER), S_OK);
        EXPECT_EQ(v, n);
    }
    EXPECT_EQ(props.SetImage("/data/Kestrune drive.img"), S_OK);
    EXPECT_EQ(props.SetEncoding("cp1252"), S_OK);
    EXPECT_EQ(props.SetDrive("K"), S_OK);
    std::string s;
    EXPECT_EQ(props.GetImage(s, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(s, "/data/Kestrune drive.img");
    EXPECT_EQ(props.GetEncoding(s, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(s, "cp1252");
    EXPECT_EQ(props.GetDrive(s, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(s, "K");
    EXPECT_EQ(Stored(HKEY_CURRENT_USER, "Drive").data, (std::vector<BYTE>{'K', 0, 0, 0}));
    EXPECT_EQ(props.SetImage("\xC3\x28"), E_FAIL);
}

TEST_F(SettingsTest, MachineDefaultsFillOnlyWhatTheUserLacks) {
    {
        RegKey machine = Key(HKEY_LOCAL_MACHINE);
        DWORD n = 10;
        for (const char* name : {"DnDConfirmation", "LogWhenStartup", "MountWhenStartup",
                                 "ProgressUsed", "ProgressUsedAutoSync", "SyncOnExit", "SyncTime",
                                 "SyncMode", "ImageSize", "MailSyncWhenStartup", "RootRefresh"})
            ASSERT_EQ(machine.SetDWORD(name, ++n), ERROR_SUCCESS);
        ASSERT_EQ(machine.SetString("Drive", "E"), ERROR_SUCCESS);
        ASSERT_EQ(machine.SetString("Image", "/srv/k.img"), ERROR_SUCCESS);
        ASSERT_EQ(machine.SetString("Encoding", "latin1"), ERROR_SUCCESS);
        RegKey user = Key(HKEY_CURRENT_USER);
        ASSERT_EQ(user.SetDWORD("SyncTime", 2), ERROR_SUCCESS);
    }
    CSystemProperties props;
    RegKey user;
    ASSERT_EQ(user.Open(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(user.QueryDWORD("SyncTime", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u); // the user's own value stays
    EXPECT_EQ(user.QueryDWORD("DnDConfirmation", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 11u);
    EXPECT_EQ(user.QueryDWORD("MailSyncWhenStartup", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 20u);
    EXPECT_EQ(user.QueryDWORD("RootRefresh", v), ERROR_FILE_NOT_FOUND); // never copied
    std::string s;
    EXPECT_EQ(user.QueryString("Image", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "/srv/k.img");
    EXPECT_EQ(user.QueryString("Encoding", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "latin1");
    // The user's key existed, so Drive read as missing and became empty.
    EXPECT_EQ(user.QueryString("Drive", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "");
}

TEST_F(SettingsTest, MachineDriveIsTakenWhileTheUserHasNoKey) {
    {
        RegKey machine = Key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(machine.SetString("Drive", "E"), ERROR_SUCCESS);
    }
    CSystemProperties props;
    std::string s;
    EXPECT_EQ(props.GetDrive(s, HKEY_CURRENT_USER), S_OK);
    EXPECT_EQ(s, "E");
}

TEST_F(SettingsTest, ResetKeepsDriveImageEncodingAndLog) {
    CSystemProperties props;
    for (DwordSetter set :
         {&CSystemProperties::SetMountWhenStartup, &CSystemProperties::SetProgressUsed,
          &CSystemProperties::SetSyncOnExit, &CSystemProperties::SetSyncTime,
          &CSystemProperties::SetSyncMode, &CSystemProperties::SetMailSyncWhenStartup,
          &CSystemProperties::SetProgressUsedAutoSync, &CSystemProperties::SetImageSize,
          &CSystemProperties::SetDnDConfirmation, &CSystemProperties::SetLogWhenStartup})
        ASSERT_EQ((props.*set)(5), S_OK);
    DWORD v = 0;
    ASSERT_EQ(props.GetRootRefresh(v, HKEY_CURRENT_USER), S_OK);
    ASSERT_EQ(props.GetFolderRefresh(v, HKEY_CURRENT_USER), S_OK);
    ASSERT_EQ(props.GetLockRefresh(v, HKEY_CURRENT_USER), S_OK);
    ASSERT_EQ(props.SetDrive("K"), S_OK);
    ASSERT_EQ(props.SetImage("/a.img"), S_OK);
    ASSERT_EQ(props.SetEncoding("utf8"), S_OK);

    CSystemProperties::ResetUserSettings();
    RegKey user;
    ASSERT_EQ(user.Open(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    std::vector<RegNamedValue> values;
    ASSERT_EQ(user.Values(values), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& nv : values)
        names.push_back(nv.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Drive", "Encoding", "Image", "LogWhenStartup"}));
    CSystemProperties::ResetUserSettings(); // nothing left to delete: no harm
}

TEST_F(SettingsTest, OneProcessWideStoreNamedAfterItsClass) {
    CSystemProperties& a = CSystemProperties::Instance();
    EXPECT_EQ(&a, &CSystemProperties::Instance());
    EXPECT_STREQ(a.GetClassName(), "CSystemProperties");
    const CAbstractObject& base = a;
    EXPECT_STREQ(base.GetClassName(), "CSystemProperties");
}

// Settings that cannot be read (a damaged file, a symbolic link in place of
// the file, also one that leads nowhere) are said, with why, and the file is
// left as it is.
TEST_F(SettingsTest, UnreadableUserSettingsAreSaidAndTheFileIsLeftAsItIs) {
    RegKey machine = Key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(machine.SetDWORD("SyncTime", 5), ERROR_SUCCESS);
    const std::string hive = root_.path() + "/config/hkcu.db";
    std::filesystem::create_directories(root_.path() + "/config");
    const std::string garbage(5000, '\x5a');
    // A file of another program, which a link would have read and written.
    const std::string elsewhere = root_.path() + "/elsewhere.db";
    std::ofstream(elsewhere, std::ios::binary) << garbage;
    struct Case {
        const char* name;
        std::function<void()> make;
        DWORD error;
        const char* why;
    };
    const Case cases[] = {
        {"damaged", [&] { std::ofstream(hive, std::ios::binary) << garbage; },
         ERROR_REGISTRY_CORRUPT, "the file is damaged"},
        {"link", [&] { std::filesystem::create_symlink(elsewhere, hive); },
         ERROR_STOPPED_ON_SYMLINK, "it is a symbolic link, which Kestrune does not follow"},
        {"dangling link", [&] { std::filesystem::create_symlink(hive + ".gone", hive); },
         ERROR_STOPPED_ON_SYMLINK, "it is a symbolic link, which Kestrune does not follow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* extra : {"", "-wal", "-shm"})
            std::filesystem::remove(hive + extra);
        c.make();
        CSystemProperties props;
        std::string path;
        EXPECT_EQ(props.UserSettingsError(&path), c.error);
        EXPECT_EQ(path, hive);
        DWORD v = 77;
        EXPECT_EQ(props.GetSyncTime(v, HKEY_CURRENT_USER), E_FAIL);
        EXPECT_EQ(props.GetRootRefresh(v, HKEY_CURRENT_USER), E_FAIL);
        EXPECT_EQ(v, 77u);
        EXPECT_EQ(props.SetSyncTime(1), E_FAIL);
        if (c.error == ERROR_REGISTRY_CORRUPT) {
            std::ifstream in(hive, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage)
                << "the damaged settings were written";
        }

        // The settings tool says so and fails, instead of printing "-" lines.
        const char* bin = std::getenv("KESTRUNE_BIN_DIR");
        process::RunOptions options;
        options.captureOut = true;
        options.captureErr = true;
        const auto run =
            process::RunProgram({std::string(bin ? bin : ".") + "/kestrune-settings"}, options);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(
            run.err.find("kestrune-settings: Cannot read the settings in " + hive + " (" + c.why),
            std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(hive + ".gone")) << "the link's target was made";
    std::ifstream in(elsewhere, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage)
        << "the linked file was written";
    // Readable settings are no problem.
    std::filesystem::remove(hive);
    CSystemProperties fresh;
    EXPECT_EQ(fresh.UserSettingsError(), ERROR_SUCCESS);
}

} // namespace
