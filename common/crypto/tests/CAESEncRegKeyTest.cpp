/*
 * Tests CAESEncRegKey, which reads and writes a registry value either plainly or AES-encrypted.
 * The fixture points one accessor at value "3" of a mailsync account key. It checks cipher text
 * against the openssl command line in both directions, using the same fixed key and IV. Further
 * cases cover argument checks, buffer-size rules, damaged data, wrong keys, missing keys and
 * writes with no key or IV. Each test starts from a TempRoot, so every test gets its own registry.
 */
#include "common/crypto/CAESEncRegKey.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace kestrune;

namespace {

// An account key laid out the way FeedAccountKey builds them: the mailsync list, then a folder
// key, then the protocol subkey.
const char* const kAccount = "Software\\Kestrune\\mobile\\mailsync\\:A:B\\1";

// A fixed 16-byte key and IV, so openssl can be given exactly the same ones as hex.
const BYTE kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                       0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const BYTE kIV[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                      0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Lowercase hex with two digits for each byte, as openssl's -K and -iv expect: {0x2b, 0x7e} gives
// "2b7e". buf holds two digits and the NUL that snprintf writes.
std::string Hex(const BYTE* p, std::size_t n) {
    std::string s;
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

// Reads the whole file. A file that is missing or cannot be read gives an empty vector.
std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::vector<BYTE>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class AesTest : public ::testing::Test {
protected:
    AesTest() : aes_(kKey, 16, kIV, 16) {
        aes_.SetRootKey(HKEY_CURRENT_USER);
        aes_.SetSubKey(kAccount);
        aes_.SetValueName("3");
    }
    // When the key or the value is missing, the RegValue comes back default-constructed;
    // NoEncryptionWithoutAKey relies on its type then being REG_NONE.
    RegValue Stored() {
        RegKey k;
        RegValue v;
        if (k.Open(HKEY_CURRENT_USER, kAccount) == ERROR_SUCCESS)
            k.QueryValue("3", v);
        return v;
    }
    // The ASSERTs only leave this helper, so a failed store still lets the calling test go on.
    void Store(DWORD type, const std::vector<BYTE>& data) {
        RegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kAccount), ERROR_SUCCESS);
        ASSERT_EQ(k.SetValue("3", type, data.data(), data.size()), ERROR_SUCCESS);
    }
    // Runs openssl enc over in; empty result when it fails.
    std::vector<BYTE> OpenSsl(const std::vector<BYTE>& in, bool decrypt) {
        const std::string a = root_.path() + "/in", b = root_.path() + "/out";
        WriteFile(a, in);
        // Removing the old output means a run that writes nothing cannot hand back the bytes of an
        // earlier call.
        std::remove(b.c_str());
        // AES-128 in CBC mode with openssl's default padding, which is the format the accessor is
        // expected to store.
        std::vector<std::string> argv{"openssl", "enc", "-aes-128-cbc"};
        if (decrypt)
            argv.push_back("-d");
        argv.insert(argv.end(), {"-K", Hex(kKey, 16), "-iv", Hex(kIV, 16), "-in", a, "-out", b});
        process::RunOptions options;
        options.spawn.searchPath = true;
        // openssl's error text is discarded; a nonzero exit alone marks a failure.
        options.spawn.err = process::Stream::Null();
        if (process::RunProgram(argv, options).exitCode != 0)
            return {};
        return ReadFile(b);
    }
    paths::testing::TempRoot root_;
    CAESEncRegKey aes_;
};

// Leading backslashes are stripped from a subkey. A null subkey or value name is refused and
// leaves the old subkey in place. A key of any length but 16 is refused.
TEST_F(AesTest, SettersCheckTheirArguments) {
    CAESEncRegKey a;
    EXPECT_EQ(a.SetSubKey("\\\\\\Software\\Kestrune"), TRUE);
    EXPECT_EQ(a.GetSubKey(), "Software\\Kestrune");
    EXPECT_EQ(a.SetSubKey("Software"), TRUE);
    EXPECT_EQ(a.GetSubKey(), "Software");
    EXPECT_EQ(a.SetSubKey(nullptr), FALSE);
    EXPECT_EQ(a.GetSubKey(), "Software");
    EXPECT_EQ(a.SetValueName(nullptr), FALSE);
    EXPECT_EQ(a.SetKey(kKey, 16), TRUE);
    const BYTE other[17] = {1};
    EXPECT_EQ(a.SetKey(other, 15), FALSE);
    EXPECT_EQ(a.SetKey(other, 17), FALSE);
    EXPECT_EQ(a.SetKey(nullptr, 16), FALSE);
    EXPECT_EQ(a.SetIV(other, 15), FALSE);
    EXPECT_EQ(std::memcmp(a.GetKey(), kKey, 16), 0);
    EXPECT_EQ(a.GetKeyLength(), 16);
    EXPECT_EQ(a.GetIVLength(), 16);
    CAESEncRegKey b(HKEY_CURRENT_USER, "\\x", "3");
    EXPECT_EQ(b.GetSubKey(), "x");
    EXPECT_EQ(b.GetValueName(), "3");
    EXPECT_EQ(b.GetRootKey(), HKEY_CURRENT_USER);
}

TEST_F(AesTest, EncryptedStringsAreCipherTextOnlyAndMatchOpenSsl) {
    struct Case {
        const char* text;
        std::size_t cipherSize;
    };
    // The UTF-16 text and its NUL, padded to whole blocks, always with padding.
    const Case cases[] = {{"", 16}, {"1234567", 32}, {"123456", 16}, {"pässwörd 𝄞", 32}};
    for (const auto& c : cases) {
        ASSERT_EQ(aes_.WriteString(c.text, Protection::Encrypted), ERROR_SUCCESS);
        const RegValue v = Stored();
        EXPECT_EQ(v.type, REG_BINARY);
        EXPECT_EQ(v.data.size(), c.cipherSize) << c.text;
        // openssl decrypts it to UTF-16LE with the NUL.
        const auto wide = Utf8ToUtf16(c.text);
        EXPECT_EQ(OpenSsl(v.data, true), ToUtf16LeBytes(*wide, true)) << c.text;
        std::string back;
        EXPECT_EQ(aes_.ReadString(back, Protection::Encrypted), ERROR_SUCCESS);
        EXPECT_EQ(back, c.text);
    }
    // And what openssl encrypts reads back here.
    const auto wide = Utf8ToUtf16("from openssl");
    // The other direction: openssl's cipher text is stored raw, and the accessor must decrypt it.
    Store(REG_BINARY, OpenSsl(ToUtf16LeBytes(*wide, true), false));
    std::string back;
    EXPECT_EQ(aes_.ReadString(back, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(back, "from openssl");
}

TEST_F(AesTest, PlainAndEncryptedFormsRoundTrip) {
    const std::vector<BYTE> blob = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7};
    // Plain forms are the ordinary registry types.
    ASSERT_EQ(aes_.WriteString("pop.example.org", Protection::Plain), ERROR_SUCCESS);
    EXPECT_EQ(Stored().type, REG_SZ);
    // "pop.example.org" has 15 characters, so 30 bytes of UTF-16 plus a 2-byte NUL.
    EXPECT_EQ(Stored().data.size(), 2 * 15 + 2u);
    ASSERT_EQ(aes_.WriteDWORD(0x01020304, Protection::Plain), ERROR_SUCCESS);
    EXPECT_EQ(Stored().type, REG_DWORD);
    // A plain REG_DWORD is stored little-endian: 0x01020304 gives 4, 3, 2, 1.
    EXPECT_EQ(Stored().data, (std::vector<BYTE>{4, 3, 2, 1}));
    DWORD d = 0;
    EXPECT_EQ(aes_.ReadDWORD(&d, Protection::Plain), ERROR_SUCCESS);
    EXPECT_EQ(d, 0x01020304u);
    ASSERT_EQ(aes_.WriteBinary(blob.data(), 17, Protection::Plain), ERROR_SUCCESS);
    EXPECT_EQ(Stored().type, REG_BINARY);
    EXPECT_EQ(Stored().data, blob);

    // Encrypted: REG_BINARY cipher text, openssl agrees.
    ASSERT_EQ(aes_.WriteDWORD(0xCAFEF00D, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(Stored().type, REG_BINARY);
    // An encrypted DWORD is its four little-endian bytes, encrypted and padded to one block.
    EXPECT_EQ(OpenSsl(Stored().data, true), (std::vector<BYTE>{0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_EQ(aes_.ReadDWORD(&d, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(d, 0xCAFEF00Du);
    ASSERT_EQ(aes_.WriteBinary(blob.data(), 17, Protection::Encrypted), ERROR_SUCCESS);
    // 17 bytes need two blocks, with 15 bytes of padding.
    EXPECT_EQ(Stored().data.size(), 32u);
    EXPECT_EQ(OpenSsl(Stored().data, true), blob);
    std::vector<BYTE> out(17);
    DWORD len = 17;
    EXPECT_EQ(aes_.ReadBinary(out.data(), &len, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(len, 17u);
    EXPECT_EQ(out, blob);
}

// With a null buffer the call reports the needed size. A buffer that is too small gives
// ERROR_MORE_DATA along with the needed size. A null length pointer is refused.
TEST_F(AesTest, BufferSizeRules) {
    const std::vector<BYTE> blob(20, 0xAB);
    ASSERT_EQ(aes_.WriteBinary(blob.data(), 20, Protection::Encrypted), ERROR_SUCCESS);
    DWORD len = 0;
    EXPECT_EQ(aes_.ReadBinary(nullptr, &len, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(len, 20u);
    std::vector<BYTE> buf(19);
    len = 19;
    EXPECT_EQ(aes_.ReadBinary(buf.data(), &len, Protection::Encrypted), ERROR_MORE_DATA);
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(aes_.ReadBinary(buf.data(), nullptr, Protection::Encrypted), ERROR_INVALID_PARAMETER);
    // Plain binary: the registry's own rules.
    ASSERT_EQ(aes_.WriteBinary(blob.data(), 20, Protection::Plain), ERROR_SUCCESS);
    len = 19;
    EXPECT_EQ(aes_.ReadBinary(buf.data(), &len, Protection::Plain), ERROR_MORE_DATA);
    EXPECT_EQ(len, 20u);

    // The string into a buffer, counted in characters with the NUL: "Köln €"
    // is 6 characters (9 bytes in UTF-8, 14 with its NUL in UTF-16).
    ASSERT_EQ(aes_.WriteString("K\xC3\xB6ln \xE2\x82\xAC", Protection::Encrypted), ERROR_SUCCESS);
    for (Protection p : {Protection::Encrypted, Protection::Plain}) {
        // The encrypted form was written before the loop; the plain pass replaces it with a REG_SZ
        // holding the same text.
        if (p == Protection::Plain) {
            ASSERT_EQ(aes_.WriteString("K\xC3\xB6ln \xE2\x82\xAC", p), ERROR_SUCCESS);
        }
        char16_t text[16];
        std::fill(std::begin(text), std::end(text), u'#');
        len = 0;
        EXPECT_EQ(aes_.ReadString(nullptr, &len, p), ERROR_SUCCESS);
        // Six characters plus the NUL.
        EXPECT_EQ(len, 7u);
        len = 6;
        EXPECT_EQ(aes_.ReadString(text, &len, p), ERROR_MORE_DATA);
        EXPECT_EQ(len, 7u);
        EXPECT_EQ(text[0], u'#'); // nothing copied
        len = 7;
        EXPECT_EQ(aes_.ReadString(text, &len, p), ERROR_SUCCESS);
        EXPECT_EQ(len, 7u);
        EXPECT_EQ(std::u16string(text), u"K\u00F6ln \u20AC");
        // Nothing is written past the NUL at text[6].
        EXPECT_EQ(text[7], u'#');
        EXPECT_EQ(aes_.ReadString(text, nullptr, p), ERROR_INVALID_PARAMETER);
    }

    // A plain DWORD read of longer data.
    ASSERT_EQ(aes_.WriteBinary(blob.data(), 8, Protection::Plain), ERROR_SUCCESS);
    DWORD d = 5;
    EXPECT_EQ(aes_.ReadDWORD(&d, Protection::Plain), ERROR_MORE_DATA);
    EXPECT_EQ(aes_.ReadDWORD(nullptr, Protection::Plain), ERROR_INVALID_PARAMETER);
}

// A key that differs by a single bit must fail to decrypt, and the output string keeps its old
// text.
TEST_F(AesTest, BadDataAndWrongKeysFailWithoutTouchingTheOutput) {
    ASSERT_EQ(aes_.WriteString("secret", Protection::Encrypted), ERROR_SUCCESS);
    BYTE wrong[16];
    std::memcpy(wrong, kKey, 16);
    wrong[0] ^= 1;
    CAESEncRegKey other(wrong, 16, kIV, 16);
    other.SetRootKey(HKEY_CURRENT_USER);
    other.SetSubKey(kAccount);
    other.SetValueName("3");
    std::string out = "unchanged";
    EXPECT_EQ(other.ReadString(out, Protection::Encrypted), ERROR_INVALID_DATA);
    EXPECT_EQ(out, "unchanged");

    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Data that cannot be cipher text: no bytes, a length that is not a multiple of 16, and a
    // REG_SZ instead of REG_BINARY.
    const Case cases[] = {
        {"empty", REG_BINARY, {}},
        {"not whole blocks", REG_BINARY, std::vector<BYTE>(17, 1)},
        {"plain text", REG_SZ, {'a', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Store(c.type, c.data);
        EXPECT_EQ(aes_.ReadString(out, Protection::Encrypted), ERROR_INVALID_DATA) << c.what;
        EXPECT_EQ(out, "unchanged");
        DWORD d = 7, len = 4;
        BYTE buf[4];
        EXPECT_EQ(aes_.ReadDWORD(&d, Protection::Encrypted), ERROR_INVALID_DATA) << c.what;
        EXPECT_EQ(d, 7u);
        EXPECT_EQ(aes_.ReadBinary(buf, &len, Protection::Encrypted), ERROR_INVALID_DATA);
    }
    // An encrypted DWORD that decrypts to fewer than four bytes.
    const BYTE two[2] = {1, 2};
    ASSERT_EQ(aes_.WriteBinary(two, 2, Protection::Encrypted), ERROR_SUCCESS);
    DWORD d = 7;
    EXPECT_EQ(aes_.ReadDWORD(&d, Protection::Encrypted), ERROR_INVALID_DATA);
    EXPECT_EQ(d, 7u);
    // Text that is not UTF-16 (a lone surrogate).
    Store(REG_SZ, {0x00, 0xD8, 0, 0});
    EXPECT_EQ(aes_.ReadString(out, Protection::Plain), ERROR_INVALID_DATA);
    EXPECT_EQ(aes_.WriteString("\xC3\x28", Protection::Encrypted), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(aes_.WriteString(nullptr, Protection::Plain), ERROR_INVALID_PARAMETER);
}

// A missing account key and a missing value under an existing key both give ERROR_FILE_NOT_FOUND,
// and the output is not touched.
TEST_F(AesTest, MissingValuesKeysAndRootsGiveRegistryCodes) {
    std::string out = "unchanged";
    EXPECT_EQ(aes_.ReadString(out, Protection::Encrypted), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(aes_.ReadString(out, Protection::Plain), ERROR_FILE_NOT_FOUND);
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kAccount), ERROR_SUCCESS);
    EXPECT_EQ(aes_.ReadString(out, Protection::Encrypted), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, "unchanged");

    // No root key was set, so there is no handle to write under.
    CAESEncRegKey noRoot(kKey, 16, kIV, 16);
    noRoot.SetSubKey(kAccount);
    EXPECT_EQ(noRoot.WriteString("x", Protection::Encrypted), ERROR_INVALID_HANDLE);

    CAESEncRegKey machine(kKey, 16, kIV, 16);
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    machine.SetSubKey(kAccount);
    machine.SetValueName("3");
    // With this variable set, the write under HKEY_LOCAL_MACHINE is expected to be refused with
    // access denied.
    setenv("KESTRUNE_HKLM_READONLY", "1", 1);
    EXPECT_EQ(machine.WriteString("x", Protection::Encrypted), ERROR_ACCESS_DENIED);
}

// A key alone is not enough: encrypting also needs an IV to have been set. Until then the call
// fails and stores nothing.
TEST_F(AesTest, NoEncryptionWithoutAKey) {
    CAESEncRegKey a(HKEY_CURRENT_USER, kAccount, "3");
    EXPECT_EQ(a.WriteString("secret", Protection::Encrypted), ERROR_INVALID_PARAMETER);
    a.SetKey(kKey, 16);
    EXPECT_EQ(a.WriteString("secret", Protection::Encrypted), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Stored().type, REG_NONE); // nothing stored, least of all in the clear
    const BYTE zero[16] = {};
    a.SetIV(zero, 16); // an all-zero IV is a valid IV once given
    EXPECT_EQ(a.WriteString("secret", Protection::Encrypted), ERROR_SUCCESS);
    std::string out;
    EXPECT_EQ(a.ReadString(out, Protection::Encrypted), ERROR_SUCCESS);
    EXPECT_EQ(out, "secret");
}

} // namespace
