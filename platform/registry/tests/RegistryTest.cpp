/*
 * Exercises a Win32-style registry layer: the raw calls (RegCreateKeyEx, RegQueryValueEx,
 * RegEnumKeyEx and others), the RegKey wrapper over them, and RegTransaction. The tests expect the
 * user hive at config/hkcu.db and the machine hive at machine/hklm.db under the fixture's
 * temporary root. Most tests write through one handle, then read back through the same or a second
 * handle, checking both the values and the Win32 error codes. The environment variables
 * KESTRUNE_ROOT and KESTRUNE_HKLM_READONLY are changed during some tests to get a new hive object
 * or a read-only machine hive. The last tests write at the same moment from threads and from
 * forked processes and count what arrived.
 */
#include "platform/registry/Registry.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/RegTransaction.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;

namespace {

// Backslash-separated subkey path, as Win32 takes it, shared by most tests as the key they write
// under.
const char* const kMobile = "Software\\Kestrune\\mobile";

// Masking with 0777 keeps only the permission bits, so results compare directly with modes such as
// 0600. A failed stat gives 0, which matches none of the expected modes.
mode_t FileMode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// gtest builds a new fixture for each test, so each test gets its own TempRoot, and the file
// checks below look under root_.path().
class RegistryTest : public ::testing::Test {
protected:
    paths::testing::TempRoot root_;
};

// Runs the same test body once per hive handle given to INSTANTIATE_TEST_SUITE_P below.
class RegistryHiveTest : public RegistryTest, public ::testing::WithParamInterface<HKEY> {};

TEST_P(RegistryHiveTest, EveryTypeRoundTrips) {
    RegKey key;
    DWORD disposition = 0;
    // The temporary root starts without this key, so Create must report that it made a new key.
    // The second Create below must report that it opened an existing one.
    ASSERT_EQ(key.Create(GetParam(), kMobile, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const std::vector<BYTE> blob = {0, 1, 0xFE, 0xFF};
    EXPECT_EQ(key.SetDWORD("SyncTime", 0xDEADBEEF), ERROR_SUCCESS);
    EXPECT_EQ(key.SetQWORD("Big", 0x0102030405060708ULL), ERROR_SUCCESS);
    // A non-ASCII UTF-8 path checks that text survives conversion to the stored form and back.
    EXPECT_EQ(key.SetString("Image", "/home/ü/drive.img"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetBinary("Blob", blob.data(), blob.size()), ERROR_SUCCESS);
    // A null buffer with size 0 is accepted and stored as an empty binary value, which reads back
    // as an empty vector.
    EXPECT_EQ(key.SetBinary("Empty", nullptr, 0), ERROR_SUCCESS);
    // Closing before the second Create means the reads below come through a separate handle rather
    // than the one that wrote.
    key.Close();

    // A second handle (fresh transaction) sees everything.
    RegKey again;
    ASSERT_EQ(again.Create(GetParam(), kMobile, KEY_READ, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD d = 0;
    ULONGLONG q = 0;
    std::string s;
    std::vector<BYTE> b;
    EXPECT_EQ(again.QueryDWORD("SyncTime", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0xDEADBEEFu);
    EXPECT_EQ(again.QueryQWORD("Big", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x0102030405060708ULL);
    EXPECT_EQ(again.QueryString("Image", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "/home/ü/drive.img");
    EXPECT_EQ(again.QueryBinary("Blob", b), ERROR_SUCCESS);
    EXPECT_EQ(b, blob);
    EXPECT_EQ(again.QueryBinary("Empty", b), ERROR_SUCCESS);
    EXPECT_TRUE(b.empty());

    // REG_SZ is stored as UTF-16LE with its NUL; REG_DWORD little-endian.
    RegValue raw;
    ASSERT_EQ(again.QueryValue("Image", raw), ERROR_SUCCESS);
    EXPECT_EQ(raw.type, REG_SZ);
    // "/home/ü/drive.img" has 17 characters, and each is one UTF-16 code unit (the ü is 2 bytes in
    // UTF-8 but one unit in UTF-16). That gives 17 * 2 bytes plus 2 for the terminating NUL, 36 in
    // all.
    EXPECT_EQ(raw.data.size(), 2 * 17 + 2u);
    // Little-endian UTF-16: the first unit '/' is stored as its low byte and then a zero high
    // byte.
    EXPECT_EQ(raw.data[0], '/');
    EXPECT_EQ(raw.data[1], 0);
    ASSERT_EQ(again.QueryValue("SyncTime", raw), ERROR_SUCCESS);
    // 0xDEADBEEF written low byte first gives EF BE AD DE.
    EXPECT_EQ(raw.data, (std::vector<BYTE>{0xEF, 0xBE, 0xAD, 0xDE}));
}

INSTANTIATE_TEST_SUITE_P(Hives, RegistryHiveTest,
                         ::testing::Values(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE));

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirOwn) {
    RegKey w;
    ASSERT_EQ(w.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(w.SetDWORD("SyncTime", 5), ERROR_SUCCESS);
    // The second SetDWORD differs from the first only in case, so it overwrites the value 5 with 6
    // instead of adding a second value. Values() below shows the stored name keeps the spelling
    // first written.
    ASSERT_EQ(w.SetDWORD("SYNCTIME", 6), ERROR_SUCCESS); // same value, first spelling kept
    RegKey u;
    ASSERT_EQ(u.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\Müller-Ωmega"),
              ERROR_SUCCESS);

    RegKey r;
    ASSERT_EQ(r.Open(HKEY_CURRENT_USER, "SOFTWARE\\KESTRUNE\\Mobile"), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(r.QueryDWORD("synctime", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 6u);
    std::vector<RegNamedValue> values;
    ASSERT_EQ(r.Values(values), ERROR_SUCCESS);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "SyncTime");

    RegKey nonAscii;
    // Opening with Ü and ω in place of ü and Ω succeeds, so the case-insensitive match also folds
    // non-ASCII letters, not just A to Z.
    EXPECT_EQ(nonAscii.Open(HKEY_CURRENT_USER, "software\\kestrune\\MOBILE\\MÜLLER-ωMEGA"),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(r.SubKeyNames(names), ERROR_SUCCESS);
    // Enumeration returns the subkey's name as it was created, not as it was looked up.
    EXPECT_EQ(names, std::vector<std::string>{"Müller-Ωmega"});
    DWORD disposition = 0;
    RegKey same;
    // A differently cased path to an existing key opens it and does not create a new one.
    ASSERT_EQ(same.Create(HKEY_CURRENT_USER, "SOFTWARE\\kestrune", KEY_READ, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_F(RegistryTest, EnumerationIsSortedWithWin32BufferRules) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync"), ERROR_SUCCESS);
    // Each name is created both as a subkey and as a DWORD value, so both enumerations below must
    // produce the same order.
    for (const char* name : {"b", "_x", "C", "a"}) {
        RegKey sub;
        ASSERT_EQ(sub.Create(k.Get(), name), ERROR_SUCCESS);
        ASSERT_EQ(k.SetDWORD(name, 1), ERROR_SUCCESS);
    }
    // Sorted as Windows does, by upper case: "_" (0x5F) comes after letters.
    const std::vector<std::string> sorted = {"a", "b", "C", "_x"};
    std::vector<std::string> got;
    // Eight characters, enough for the two-letter names plus the NUL.
    char name[8];
    for (DWORD i = 0;; ++i) {
        // cch is reset on every pass because each successful call overwrites it with the length
        // copied, not counting the NUL, which the check at 134 compares.
        DWORD cch = sizeof name;
        const LONG e = RegEnumKeyEx(k.Get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        EXPECT_EQ(cch, std::string(name).size());
        got.push_back(name);
    }
    EXPECT_EQ(got, sorted);
    got.clear();
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof name, type = 0, cb = 0;
        const LONG e = RegEnumValue(k.Get(), i, name, &cch, nullptr, &type, nullptr, &cb);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(cb, 4u);
        got.push_back(name);
    }
    EXPECT_EQ(got, sorted);

    // A name buffer one byte short (no room for the NUL): 234 and the size needed.
    DWORD cch = 2;
    EXPECT_EQ(RegEnumKeyEx(k.Get(), 3, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(cch, 3u);

    DWORD subKeys = 0, values = 0, maxName = 0;
    EXPECT_EQ(RegQueryInfoKey(k.Get(), nullptr, nullptr, nullptr, &subKeys, &maxName, nullptr,
                              &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(values, 4u);
    // maxName is the longest subkey name, "_x", without the NUL: 2.
    EXPECT_EQ(maxName, 2u);
}

TEST_F(RegistryTest, QueryFollowsWin32SizeRules) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("Drive", "K"), ERROR_SUCCESS); // 4 bytes
    DWORD type = 0, cb = 0;
    // Size query without a buffer.
    EXPECT_EQ(RegQueryValueEx(k.Get(), "Drive", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(cb, 4u);
    // A short buffer: 234, the size, and the type.
    BYTE buf[8] = {};
    // One byte less than the 4 needed. The call fails but still reports both the full size and the
    // type.
    cb = 3;
    type = 0;
    EXPECT_EQ(RegQueryValueEx(k.Get(), "Drive", nullptr, &type, buf, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(type, REG_SZ);
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(k.Get(), "Drive", nullptr, &type, buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 4u);
    EXPECT_EQ(buf[0], 'K');
    // Missing value; buffer without a length.
    EXPECT_EQ(RegQueryValueEx(k.Get(), "Nope", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // A data buffer given without a size pointer is refused outright rather than read as zero
    // length.
    EXPECT_EQ(RegQueryValueEx(k.Get(), "Drive", nullptr, &type, buf, nullptr),
              ERROR_INVALID_PARAMETER);
    // The default value is the empty name.
    ASSERT_EQ(RegSetValueEx(k.Get(), nullptr, 0, REG_BINARY, buf, 1), ERROR_SUCCESS);
    cb = sizeof buf;
    EXPECT_EQ(RegQueryValueEx(k.Get(), "", nullptr, &type, buf, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 1u);
}

TEST_F(RegistryTest, TypedReadsRefuseOtherTypesAndBadText) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    // Three bytes cannot be a whole number of UTF-16 code units, so reading this as a string must
    // fail.
    const BYTE odd[] = {'K', 0, 0};
    const BYTE three[] = {1, 2, 3};
    // Read little-endian, the first two bytes are the code unit 0xD800, a high surrogate, followed
    // by a NUL instead of the low surrogate it needs.
    const BYTE lone[] = {0x00, 0xD8, 0, 0}; // an unpaired surrogate
    ASSERT_EQ(k.SetString("Text", "12"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetValue("Odd", REG_SZ, odd, sizeof odd), ERROR_SUCCESS);
    ASSERT_EQ(k.SetValue("Short", REG_DWORD, three, sizeof three), ERROR_SUCCESS);
    ASSERT_EQ(k.SetValue("Lone", REG_SZ, lone, sizeof lone), ERROR_SUCCESS);
    DWORD d = 77;
    std::string s = "keep";
    // A DWORD read of a REG_SZ value is a wrong type, while a REG_DWORD value of 3 bytes is a
    // wrong size. These give two distinct codes.
    EXPECT_EQ(k.QueryDWORD("Text", d), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(k.QueryDWORD("Short", d), ERROR_DATATYPE_MISMATCH);
    // d still holds 77 and s still holds "keep" after the failures, so typed reads leave the
    // output untouched when they fail.
    EXPECT_EQ(d, 77u);
    EXPECT_EQ(k.QueryString("Odd", s), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryString("Lone", s), ERROR_INVALID_DATA);
    EXPECT_EQ(k.QueryString("Short", s), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(s, "keep");
    // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the text is
    // refused before anything is stored.
    EXPECT_EQ(k.SetString("Bad", "\xC3\x28"), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, BadPathsAndNamesAreRefused) {
    struct Case {
        std::string path;
        LONG error;
    };
    // 255 characters is the longest accepted path component: the case with one more character is
    // refused and the case with exactly 255 is accepted.
    const std::string long255(255, 'n');
    const Case cases[] = {
        {"\\Software", static_cast<LONG>(ERROR_BAD_PATHNAME)},
        {"Software\\\\Kestrune", static_cast<LONG>(ERROR_BAD_PATHNAME)},
        {"Software\\" + long255 + "x", static_cast<LONG>(ERROR_INVALID_PARAMETER)},
        {"Software\\\xff\xfe", static_cast<LONG>(ERROR_INVALID_PARAMETER)},
        {"Software\\" + long255, ERROR_SUCCESS},
        {"Software\\trailing\\", ERROR_SUCCESS},
    };
    // Each path goes through RegCreateKeyEx. Those expected to fail go through RegOpenKeyEx too,
    // which must fail with the same code.
    for (const auto& c : cases) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &h, nullptr),
                  c.error)
            << c.path;
        // Only the accepted paths return a handle, so only those are closed.
        if (h)
            RegCloseKey(h);
        if (c.error != ERROR_SUCCESS) {
            EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, &h), c.error)
                << c.path;
        }
    }
    RegKey k;
    // The path with a trailing backslash created "Software\trailing", so the separator at the end
    // was dropped and not taken as an empty last component.
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, "Software\\trailing"), ERROR_SUCCESS);
    RegKey w;
    ASSERT_EQ(w.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    // Value names are limited to 16383 characters: 16384 is refused and 16383 is accepted.
    EXPECT_EQ(w.SetDWORD(std::string(16384, 'v'), 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(w.SetDWORD(std::string(16383, 'v'), 1), ERROR_SUCCESS);
    // A lone 0xC3 is a UTF-8 lead byte with nothing after it, so the value name is refused.
    EXPECT_EQ(w.SetDWORD("\xC3", 1), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeleteRules) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A:B\\1"),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("3", "x"), ERROR_SUCCESS);
    // A key with subkeys, and the root of a hive, cannot be deleted.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Kestrune"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.DeleteValue("3"), ERROR_SUCCESS);
    EXPECT_EQ(k.DeleteValue("3"), ERROR_FILE_NOT_FOUND);
    // The path is in another case (":a:b" for ":A:B"), and the deletion still finds the leaf key
    // even while k holds it open.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "software\\kestrune\\mobile\\mailsync\\:a:b\\1"),
              ERROR_SUCCESS);

    // A tree goes as a whole; with no subkey named, the key itself stays.
    RegKey m;
    ASSERT_EQ(m.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:C\\2"),
              ERROR_SUCCESS);
    ASSERT_EQ(m.SetDWORD("1", 1), ERROR_SUCCESS);
    RegKey mobile;
    ASSERT_EQ(mobile.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(mobile.SetDWORD("SyncTime", 1), ERROR_SUCCESS);
    // DeleteTree on a named subkey removes mailsync with both of its levels and their values,
    // leaving mobile with no subkeys.
    EXPECT_EQ(mobile.DeleteTree("mailsync"), ERROR_SUCCESS);
    std::vector<std::string> names;
    EXPECT_EQ(mobile.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    // With a null subkey, RegDeleteTree empties the key's values and subkeys, but the key itself
    // is still there to open at 285.
    EXPECT_EQ(RegDeleteTree(mobile.Get(), nullptr), ERROR_SUCCESS);
    DWORD v;
    EXPECT_EQ(mobile.QueryDWORD("SyncTime", v), ERROR_FILE_NOT_FOUND);
    RegKey still;
    EXPECT_EQ(still.Open(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeyDeletedWhileOpenGives1018) {
    RegKey open;
    ASSERT_EQ(open.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\1",
                          KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // Deleting an ancestor tree removes the key that open still holds.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync"),
              ERROR_SUCCESS);
    DWORD v;
    EXPECT_EQ(open.SetDWORD("SyncTime", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(open.QueryDWORD("SyncTime", v), ERROR_KEY_DELETED);
    RegKey sub;
    // Creating a child under the deleted key fails the same way as reads and writes do.
    EXPECT_EQ(sub.Create(open.Get(), "x"), ERROR_KEY_DELETED);
    // The write did not bring the key back.
    RegKey gone;
    EXPECT_EQ(gone.Open(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync"),
              ERROR_FILE_NOT_FOUND);
    // A key made again under the same name is a new key: the old handle stays dead.
    RegKey again;
    ASSERT_EQ(again.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\1"),
              ERROR_SUCCESS);
    // Recreating the path makes a new key; the earlier handle still refers to the deleted one.
    EXPECT_EQ(open.SetDWORD("SyncTime", 1), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, HandleAccessIsEnforced) {
    RegKey w;
    ASSERT_EQ(w.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(w.SetDWORD("SyncTime", 1), ERROR_SUCCESS);
    RegKey r;
    ASSERT_EQ(r.Open(HKEY_CURRENT_USER, kMobile, KEY_READ), ERROR_SUCCESS);
    // A KEY_READ handle refuses writes, value deletion and subkey creation. At 324, a KEY_WRITE
    // handle refuses reads.
    EXPECT_EQ(r.SetDWORD("SyncTime", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(r.DeleteValue("SyncTime"), ERROR_ACCESS_DENIED);
    RegKey sub;
    EXPECT_EQ(sub.Create(r.Get(), "new"), ERROR_ACCESS_DENIED);
    RegKey wo;
    ASSERT_EQ(wo.Open(HKEY_CURRENT_USER, kMobile, KEY_WRITE), ERROR_SUCCESS);
    DWORD v;
    EXPECT_EQ(wo.QueryDWORD("SyncTime", v), ERROR_ACCESS_DENIED);

    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kMobile, 0, KEY_READ, &h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    // After the first close, the handle value is no longer known, so closing or using it again
    // gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueEx(h, "x", 0, REG_DWORD, nullptr, 0), ERROR_INVALID_HANDLE);
    // A null output handle pointer is refused as a bad parameter.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kMobile, 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ReadOnlyMachineHiveGivesAccessDenied) {
    RegKey seed;
    // The machine hive is seeded before the variable is set, since writes to it are refused
    // afterwards.
    ASSERT_EQ(seed.Create(HKEY_LOCAL_MACHINE, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(seed.SetDWORD("SyncTime", 3), ERROR_SUCCESS);
    seed.Close();

    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    RegKey r;
    // A KEY_READ open and the read through it still work while the variable is set.
    ASSERT_EQ(r.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_READ), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(r.QueryDWORD("SyncTime", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
    RegKey w;
    EXPECT_EQ(w.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_WRITE), ERROR_ACCESS_DENIED);
    // Create with write access is refused even though the key exists.
    EXPECT_EQ(w.Create(HKEY_LOCAL_MACHINE, kMobile, KEY_READ | KEY_WRITE), ERROR_ACCESS_DENIED);
    // Creating a new key is refused even when only KEY_READ is asked for, because it would still
    // change the hive.
    EXPECT_EQ(w.Create(HKEY_LOCAL_MACHINE, "Software\\New", KEY_READ), ERROR_ACCESS_DENIED);
    RegKey existing;
    // Create of an existing key with only KEY_READ changes nothing and succeeds.
    EXPECT_EQ(existing.Create(HKEY_LOCAL_MACHINE, kMobile, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, nullptr, 0),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, kMobile), ERROR_ACCESS_DENIED);
    // The user's hive is unaffected.
    RegKey u;
    EXPECT_EQ(u.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    unsetenv("KESTRUNE_HKLM_READONLY");
    // Once the variable is cleared, write access works again in the same test without a new root,
    // so the variable takes effect on later calls.
    EXPECT_EQ(w.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_WRITE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, UnwritableMachineFileIsOpenedReadOnly) {
    // Permission bits do not stop root from writing, so the check below would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "root can write any file";
    RegKey seed;
    ASSERT_EQ(seed.Create(HKEY_LOCAL_MACHINE, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(seed.SetDWORD("SyncTime", 3), ERROR_SUCCESS);
    seed.Close();
    const std::string dir = root_.path() + "/machine";
    // With the file at 0444 and its directory at 0555, the machine hive cannot be written.
    chmod((dir + "/hklm.db").c_str(), 0444);
    chmod(dir.c_str(), 0555);
    setenv("KESTRUNE_ROOT", (root_.path() + "/").c_str(), 1); // a new hive object
    RegKey r;
    EXPECT_EQ(r.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_READ), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(r.QueryDWORD("SyncTime", v), ERROR_SUCCESS);
    RegKey w;
    EXPECT_EQ(w.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_WRITE), ERROR_ACCESS_DENIED);
    // Gives the owner back write permission on the directory at the end of the test.
    chmod(dir.c_str(), 0755);
}

// A machine hive that others could change is not used at all: it would let
// them decide what the user's programs run. The user's own hive goes on.
TEST_F(RegistryTest, MachineHiveOthersCanChangeIsNotUsed) {
    RegKey seed;
    ASSERT_EQ(seed.Create(HKEY_LOCAL_MACHINE, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(seed.SetDWORD("SyncTime", 3), ERROR_SUCCESS);
    seed.Close();
    const std::string dir = root_.path() + "/machine";
    const std::string file = dir + "/hklm.db";
    int variant = 0;
    // Four cases: the hive file writable by group or others (0666, 0664), and its directory
    // writable by group or others (0777, 0775).
    for (const auto& [path, mode] : {std::pair{file, 0666}, std::pair{file, 0664},
                                     std::pair{dir, 0777}, std::pair{dir, 0775}}) {
        SCOPED_TRACE(path + " " + std::to_string(mode));
        // The original mode is saved so that each case is restored before the next, leaving one
        // permission problem at a time.
        const mode_t before = FileMode(path);
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
        // A new hive object, as a program starting now has.
        setenv("KESTRUNE_ROOT", (root_.path() + std::string(++variant, '/')).c_str(), 1);
        RegKey r;
        EXPECT_EQ(r.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_READ), ERROR_ACCESS_DENIED);
        EXPECT_EQ(r.Create(HKEY_LOCAL_MACHINE, "Software\\New"), ERROR_ACCESS_DENIED);
        // Once the machine hive is refused, even KEY_READ opens are denied, RegCheckHive reports
        // the same denial and RegHiveWritable says it cannot be written.
        EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(RegHiveWritable(HKEY_LOCAL_MACHINE));
        RegKey u;
        EXPECT_EQ(u.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
        ASSERT_EQ(chmod(path.c_str(), before), 0);
    }
    // With every mode restored, a fresh hive object accepts the machine hive again for reading and
    // writing.
    setenv("KESTRUNE_ROOT", (root_.path() + std::string(++variant, '/')).c_str(), 1);
    RegKey again;
    EXPECT_EQ(again.Open(HKEY_LOCAL_MACHINE, kMobile, KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(RegHiveWritable(HKEY_LOCAL_MACHINE));
}

TEST_F(RegistryTest, MissingHivesReadAsEmptyAndAreCreatedOnWrite) {
    RegKey k;
    // Neither hive file exists yet: opening a key fails as not found, and listing the user hive
    // root gives an empty list. The checks at 421 and 422 show these reads create no files.
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, kMobile), ERROR_FILE_NOT_FOUND);
    std::vector<std::string> names;
    EXPECT_EQ(RegGetSubKeyNames(HKEY_CURRENT_USER, names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(Exists(root_.path() + "/config/hkcu.db"));
    EXPECT_FALSE(Exists(root_.path() + "/machine/hklm.db"));

    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    // With the machine hive read-only, a write that would have created the file is refused before
    // the file appears.
    EXPECT_EQ(k.Create(HKEY_LOCAL_MACHINE, kMobile), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Exists(root_.path() + "/machine/hklm.db"));
    unsetenv("KESTRUNE_HKLM_READONLY");

    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    // Only a write makes the files; the checks that follow read the modes they were created with.
    ASSERT_EQ(k.SetString("3", "secret"), ERROR_SUCCESS);
    RegKey m;
    ASSERT_EQ(m.Create(HKEY_LOCAL_MACHINE, kMobile), ERROR_SUCCESS);
    ASSERT_EQ(m.SetDWORD("SyncTime", 1), ERROR_SUCCESS);
    // The user's hive holds passwords: owner only, its WAL file too. The
    // machine hive is readable by everyone and keeps no WAL file.
    EXPECT_EQ(FileMode(root_.path() + "/config"), 0700u);
    EXPECT_EQ(FileMode(root_.path() + "/config/hkcu.db"), 0600u);
    EXPECT_EQ(FileMode(root_.path() + "/config/hkcu.db-wal"), 0600u);
    EXPECT_EQ(FileMode(root_.path() + "/machine/hklm.db"), 0644u);
    EXPECT_FALSE(Exists(root_.path() + "/machine/hklm.db-wal"));
}

TEST_F(RegistryTest, ClassesRootIsTheUsersSoftwareClasses) {
    RegKey k;
    // HKEY_CLASSES_ROOT reads and writes the user hive's Software\Classes. The key made through it
    // at 446 is found at 449 under the user hive, with the path in a different case.
    EXPECT_EQ(k.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(k.Create(HKEY_CLASSES_ROOT, "CLSID\\{1}\\InprocServer32"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("ThreadingModel", "Apartment"), ERROR_SUCCESS);
    RegKey u;
    ASSERT_EQ(u.Open(HKEY_CURRENT_USER, "Software\\Classes\\clsid\\{1}\\InprocServer32"),
              ERROR_SUCCESS);
    std::string s;
    EXPECT_EQ(u.QueryString("ThreadingModel", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "Apartment");
    // Deleting the root of HKEY_CLASSES_ROOT is refused, as deleting a hive root is.
    EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, TransactionCommitsOrRollsBackAsAWhole) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\1"),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetDWORD("1", 1), ERROR_SUCCESS);
    {
        // The transaction covers both the tree deletion and the new key created in the block
        // below.
        RegTransaction txn(HKEY_CURRENT_USER);
        ASSERT_EQ(txn.Status(), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync"),
                  ERROR_SUCCESS);
        RegKey n;
        ASSERT_EQ(n.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\2"),
                  ERROR_SUCCESS);
        // No commit: everything above is undone.
    }
    DWORD v = 0;
    // After the rollback, the earlier handle k still reads its value, so the deleted key came back
    // with its contents.
    EXPECT_EQ(k.QueryDWORD("1", v), ERROR_SUCCESS);
    RegKey two;
    EXPECT_EQ(two.Open(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile\\mailsync\\:A\\2"),
              ERROR_FILE_NOT_FOUND);

    std::atomic<bool> otherDone{false};
    {
        RegTransaction txn(HKEY_CURRENT_USER);
        // A write through a handle opened before the transaction began. After the commit at 491 it
        // is kept.
        ASSERT_EQ(k.SetDWORD("1", 2), ERROR_SUCCESS);
        // Another thread's call waits for the transaction to end.
        std::thread other([&] {
            RegKey o;
            o.Create(HKEY_CURRENT_USER, kMobile);
            o.SetDWORD("Other", 1);
            otherDone = true;
        });
        // Gives the other thread a chance to run. Its write must still be unfinished because the
        // transaction has not ended.
        std::this_thread::yield();
        EXPECT_FALSE(otherDone.load());
        EXPECT_EQ(txn.Commit(), ERROR_SUCCESS);
        // Join only after the commit, which lets the waiting write go through.
        other.join();
    }
    EXPECT_TRUE(otherDone.load());
    EXPECT_EQ(k.QueryDWORD("1", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
}

// Threads of one process share the hive's connection and the handle table.
TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes names of its own and reads each back through a new handle, so 4
        // threads × 200 values must leave 800 distinct values.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kValues; ++i) {
                RegKey w;
                DWORD back = 0;
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                if (w.Create(HKEY_CURRENT_USER, kMobile) != ERROR_SUCCESS ||
                    w.SetDWORD(name, static_cast<DWORD>(i)) != ERROR_SUCCESS ||
                    w.QueryDWORD(name, back) != ERROR_SUCCESS || back != static_cast<DWORD>(i))
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    RegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS);
    std::vector<RegNamedValue> values;
    ASSERT_EQ(k.Values(values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kValues));
}

// Runs child(p) in n processes that start together; their wait statuses.
std::vector<int> RunTogether(int n, const std::function<int(int)>& child) {
    int ready[2];
    if (pipe(ready) != 0)
        return {};
    std::vector<pid_t> children;
    for (int p = 0; p < n; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            char go;
            close(ready[1]);
            if (read(ready[0], &go, 1) != 0)
                _exit(3);
            _exit(child(p));
        }
        if (pid > 0)
            children.push_back(pid);
    }
    close(ready[0]);
    close(ready[1]); // all children start together
    std::vector<int> statuses;
    for (pid_t pid : children) {
        int status = 0;
        // The status is the raw wait status, decoded by callers with WIFEXITED and WEXITSTATUS.
        waitpid(pid, &status, 0);
        statuses.push_back(status);
    }
    return statuses;
}

// Writers in several processes at once: every value arrives.
TEST_F(RegistryTest, FourProcessesWritingAtOnceLoseNothing) {
    constexpr int kProcesses = 4;
    constexpr int kValues = 500;
    RegKey k;
    // The parent opens the hive before forking, so the children start from a process that already
    // used it.
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kMobile), ERROR_SUCCESS); // parent has a connection
    const auto statuses = RunTogether(kProcesses, [&](int p) {
        int failures = 0;
        for (int i = 0; i < kValues; ++i) {
            RegKey w;
            const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
            if (w.Create(HKEY_CURRENT_USER, kMobile, KEY_WRITE) != ERROR_SUCCESS ||
                w.SetDWORD(name, static_cast<DWORD>(i)) != ERROR_SUCCESS)
                ++failures;
        }
        // A child reports only pass or fail through its exit status; the detail of which write
        // failed stays in the child.
        return failures == 0 ? 0 : 1;
    });
    ASSERT_EQ(statuses.size(), static_cast<std::size_t>(kProcesses));
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<RegNamedValue> values;
    ASSERT_EQ(k.Values(values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kProcesses * kValues));
    DWORD v = 0;
    // p3v499 is the last value written by the last process, so it must hold 499.
    EXPECT_EQ(k.QueryDWORD("p3v499", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 499u);
}

// Processes that find no hive yet and write at the same moment all succeed:
// none is turned away while another sets the new file up.
TEST_F(RegistryTest, ProcessesCreatingTheHiveTogetherAllSucceed) {
    constexpr int kProcesses = 8;
    // Five rounds to repeat the race. Before each round the hive file and its -wal and -shm files
    // are removed, so every child finds no hive. The unlink results are not checked because in
    // round 0 the files may not exist.
    for (int round = 0; round < 5; ++round) {
        // A key for each round, so every round creates the key afresh in the new file.
        const std::string key = std::string(kMobile) + "\\round" + std::to_string(round);
        ::unlink((root_.path() + "/config/hkcu.db").c_str());
        ::unlink((root_.path() + "/config/hkcu.db-wal").c_str());
        ::unlink((root_.path() + "/config/hkcu.db-shm").c_str());
        const auto statuses = RunTogether(kProcesses, [&](int p) {
            RegKey w;
            const LONG e = w.Create(HKEY_CURRENT_USER, key, KEY_WRITE);
            // A failed Create with code 32 exits with 42. A failed SetDWORD after a successful
            // Create exits with 10. Values 10 to 109 fit in an exit status and differ from the 3
            // that RunTogether uses for a bad start.
            return e == ERROR_SUCCESS && w.SetDWORD("p" + std::to_string(p), 1) == ERROR_SUCCESS
                       ? 0
                       : static_cast<int>(e % 100 + 10);
        });
        ASSERT_EQ(statuses.size(), static_cast<std::size_t>(kProcesses));
        for (int status : statuses)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": exit " << WEXITSTATUS(status);
    }
}

} // namespace
