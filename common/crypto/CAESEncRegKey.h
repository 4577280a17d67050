#pragma once
// Reads and writes one registry value (root key, subkey, value name), either
// in the clear or encrypted with AES-128 in CBC mode with PKCS #7 padding.
// Encrypted values are stored as REG_BINARY holding the cipher text only.
// Every operation returns a Win32 error code, 0 for success; nothing is
// logged or shown. Key and IV come from the caller (for feed passwords:
// GetFeedPasswordKeyPair).
#include "platform/registry/Registry.h"

#include <array>
#include <string>
#include <vector>

namespace kestrune {

// Whether a value is stored encrypted. An enum rather than a flag, so that
// no stray number can store a secret in the clear.
enum class Protection { Plain = 0, Encrypted = 1 };

class CAESEncRegKey {
public:
    static constexpr int kKeyLength = 16;
    static constexpr int kIVLength = 16;

    CAESEncRegKey() = default;
    CAESEncRegKey(const BYTE* key, int keyLength, const BYTE* iv, int ivLength);
    CAESEncRegKey(HKEY root, const char* subKey, const char* valueName);
    virtual ~CAESEncRegKey() = default;

    // Setters give 1, or 0 (and change nothing) for a null argument or a key
    // or IV of another length than 16 bytes.
    BOOL SetRootKey(HKEY root);
    BOOL SetSubKey(const char* subKey); // leading backslashes are dropped
    BOOL SetValueName(const char* valueName);
    BOOL SetKey(const BYTE* key, int length);
    BOOL SetIV(const BYTE* iv, int length);

    const BYTE* GetKey() const { return key_.data(); }
    int GetKeyLength() const { return kKeyLength; }
    const BYTE* GetIV() const { return iv_.data(); }
    int GetIVLength() const { return kIVLength; }
    HKEY GetRootKey() const { return root_; }
    const std::string& GetSubKey() const { return subKey_; }
    const std::string& GetValueName() const { return valueName_; }

    // text is UTF-8; it is stored as UTF-16LE with its NUL (REG_SZ in the
    // clear). 87 for a null or malformed text.
    LONG WriteString(const char* text, Protection protection);
    LONG WriteDWORD(DWORD value, Protection protection);
    LONG WriteBinary(const BYTE* data, DWORD length, Protection protection);

    // The stored UTF-16 text up to its first NUL, as UTF-8; out is unchanged
    // on failure (13 also for text that is not UTF-16).
    LONG ReadString(std::string& out, Protection protection);
    // The stored UTF-16 text up to its first NUL into a caller's buffer of
    // UTF-16 characters, with its NUL; *length is the buffer's size in
    // characters and receives the text's length plus one. Too small: 234
    // (no buffer: 0) and *length set to the characters needed.
    LONG ReadString(char16_t* buffer, DWORD* length, Protection protection);
    LONG ReadDWORD(DWORD* out, Protection protection);
    // *length is the buffer's size; it receives the length of the data. Too
    // small: 234 (no buffer: 0) and *length set to the length.
    LONG ReadBinary(BYTE* buffer, DWORD* length, Protection protection);

private:
    LONG WriteValue(const BYTE* data, std::size_t size, DWORD type);
    LONG WriteProtected(const std::vector<BYTE>& plain, DWORD plainType, Protection protection);
    LONG ReadRawValue(std::vector<BYTE>* data);
    LONG ReadPlain(std::vector<BYTE>& plain, Protection protection);
    // Cipher work: 87 while key or IV was never set, 13 when the cipher
    // library refuses the data (a wrong key, damaged cipher text).
    LONG Encrypt(const BYTE* plain, std::size_t length, std::vector<BYTE>* cipher) const;
    LONG Decrypt(const BYTE* cipher, std::size_t length, std::vector<BYTE>* plain) const;

    std::array<BYTE, kIVLength> iv_{};
    std::array<BYTE, kKeyLength> key_{};
    bool ivSet_ = false;
    bool keySet_ = false;
    HKEY root_ = nullptr;
    std::string subKey_;
    std::string valueName_;
};

} // namespace kestrune
