/*
 * Stores one registry value, addressed by root key, subkey and value name, either as it is or run
 * through AES-CBC with PKCS#7 padding under a 16-byte key and IV supplied by the caller. Writes
 * turn each kind of value into little-endian bytes, with text as UTF-16LE plus its NUL.
 * WriteProtected may encrypt those bytes and then store cipher text as REG_BINARY, and WriteValue
 * opens the key and sets the value. Most reads go back through ReadRawValue and ReadPlain, but the
 * plain DWORD and binary reads call RegQueryValueEx directly. Key and IV must both be set before
 * any encrypted call, or it fails with ERROR_INVALID_PARAMETER.
 */
#include "common/crypto/CAESEncRegKey.h"

#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cstring>
#include <new>

namespace kestrune {

namespace {

// Win32 error codes are DWORDs; this casts them to the LONG every method returns.
constexpr LONG Err(DWORD e) {
    return static_cast<LONG>(e);
}

// One AES-CBC pass with PKCS#7 padding over length bytes of in, in the
// direction Aes and Cbc give; out receives the result.
template <class Aes, class Cbc>
LONG RunCbc(const BYTE* key, std::size_t keyLength, const BYTE* iv, const BYTE* in,
            std::size_t length, std::vector<BYTE>* out) {
    // Crypto++ reports failures by throwing, from construction through the padding check in
    // MessageEnd; each one becomes an error code here, so none leaves the class.
    try {
        Aes aes(key, keyLength);
        Cbc cbc(aes, iv);
        std::string text;
        // The filter applies PKCS#7 padding by default: encrypting 4 bytes gives one 16-byte
        // block, and 16 bytes give two; on decryption a bad final block throws.
        CryptoPP::StreamTransformationFilter filter(cbc, new CryptoPP::StringSink(text));
        filter.Put(in, length);
        // MessageEnd flushes the final padded block; before it, text may hold less than the full
        // result.
        filter.MessageEnd();
        // out is assigned only on success, so on failure it keeps whatever it held before.
        out->assign(text.begin(), text.end());
        return ERROR_SUCCESS;
    } catch (const CryptoPP::Exception&) {
        return Err(ERROR_INVALID_DATA);
    } catch (const std::bad_alloc&) {
        return Err(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// UTF-16LE bytes (up to the first NUL) as UTF-8.
bool TextFromBytes(const std::vector<BYTE>& bytes, std::string& out) {
    // Fails only when the UTF-16 does not convert to UTF-8, and then out stays untouched.
    auto text = Utf16ToUtf8(FromUtf16LeBytes(bytes.data(), bytes.size()));
    if (!text)
        return false;
    out = std::move(*text);
    return true;
}

// Copies n bytes into a caller's buffer with the size rules shared by the
// binary and buffer string reads.
LONG CopyOut(const BYTE* data, DWORD n, BYTE* buffer, DWORD* length) {
    // Too small: *length reports the size needed. For example, *length 8 with n 20 gives *length
    // 20 and ERROR_MORE_DATA, or success when buffer is null, which makes the call a size query.
    if (*length < n) {
        *length = n;
        return buffer ? Err(ERROR_MORE_DATA) : Err(ERROR_SUCCESS);
    }
    *length = n;
    // The copy is skipped for an empty value, where data may be null.
    if (buffer && n)
        std::memcpy(buffer, data, n);
    return ERROR_SUCCESS;
}

} // namespace

// A key or IV of the wrong length is refused by its setter, and the object then cannot encrypt
// until valid ones are set.
CAESEncRegKey::CAESEncRegKey(const BYTE* key, int keyLength, const BYTE* iv, int ivLength) {
    SetKey(key, keyLength);
    SetIV(iv, ivLength);
}

// Sets no key, so plain reads and writes work here, while encrypted ones fail until SetKey and
// SetIV succeed.
CAESEncRegKey::CAESEncRegKey(HKEY root, const char* subKey, const char* valueName) {
    SetRootKey(root);
    SetSubKey(subKey);
    SetValueName(valueName);
}

BOOL CAESEncRegKey::SetRootKey(HKEY root) {
    root_ = root;
    return TRUE;
}

// For example, "\\Software\\X" is stored as "Software\\X", relative to the root key.
BOOL CAESEncRegKey::SetSubKey(const char* subKey) {
    if (!subKey)
        return FALSE;
    while (*subKey == '\\')
        ++subKey;
    subKey_ = subKey;
    return TRUE;
}

BOOL CAESEncRegKey::SetValueName(const char* valueName) {
    if (!valueName)
        return FALSE;
    valueName_ = valueName;
    return TRUE;
}

// keySet_ records that key_ holds given bytes, because its zero default cannot be told apart from
// a real key.
BOOL CAESEncRegKey::SetKey(const BYTE* key, int length) {
    if (!key || length != kKeyLength)
        return FALSE;
    std::memcpy(key_.data(), key, kKeyLength);
    keySet_ = true;
    return TRUE;
}

BOOL CAESEncRegKey::SetIV(const BYTE* iv, int length) {
    if (!iv || length != kIVLength)
        return FALSE;
    std::memcpy(iv_.data(), iv, kIVLength);
    ivSet_ = true;
    return TRUE;
}

LONG CAESEncRegKey::Encrypt(const BYTE* plain, std::size_t length,
                            std::vector<BYTE>* cipher) const {
    if (!cipher)
        return Err(ERROR_INVALID_PARAMETER);
    // A key that was never given would be all zeros: a key everyone knows.
    if (!keySet_ || !ivSet_)
        return Err(ERROR_INVALID_PARAMETER);
    return RunCbc<CryptoPP::AES::Encryption, CryptoPP::CBC_Mode_ExternalCipher::Encryption>(
        key_.data(), key_.size(), iv_.data(), plain, length, cipher);
}

LONG CAESEncRegKey::Decrypt(const BYTE* cipher, std::size_t length,
                            std::vector<BYTE>* plain) const {
    if (!plain)
        return Err(ERROR_INVALID_PARAMETER);
    // plain is cleared before any check that can fail, so every failure, a wrong key included,
    // leaves it empty.
    plain->clear();
    if (!keySet_ || !ivSet_)
        return Err(ERROR_INVALID_PARAMETER);
    return RunCbc<CryptoPP::AES::Decryption, CryptoPP::CBC_Mode_ExternalCipher::Decryption>(
        key_.data(), key_.size(), iv_.data(), cipher, length, plain);
}

LONG CAESEncRegKey::WriteValue(const BYTE* data, std::size_t size, DWORD type) {
    RegKey key;
    // An error from getting the key is returned unchanged, and no value is set.
    const LONG e = key.Create(root_, subKey_, KEY_WRITE);
    if (e != ERROR_SUCCESS)
        return e;
    return key.SetValue(valueName_, type, data, size);
}

LONG CAESEncRegKey::WriteProtected(const std::vector<BYTE>& plain, DWORD plainType,
                                   Protection protection) {
    // Any protection other than Encrypted stores the bytes under their own type.
    if (protection != Protection::Encrypted)
        return WriteValue(plain.data(), plain.size(), plainType);
    std::vector<BYTE> cipher;
    const LONG e = Encrypt(plain.data(), plain.size(), &cipher);
    if (e != ERROR_SUCCESS)
        return e;
    // Cipher text is always REG_BINARY, whatever the plain type, so reading it back needs
    // Protection::Encrypted.
    return WriteValue(cipher.data(), cipher.size(), REG_BINARY);
}

LONG CAESEncRegKey::WriteString(const char* text, Protection protection) {
    if (!text)
        return Err(ERROR_INVALID_PARAMETER);
    const auto wide = Utf8ToUtf16(text);
    if (!wide)
        return Err(ERROR_INVALID_PARAMETER);
    // The true argument keeps the terminating NUL: "ab" is stored as 61 00 62 00 00 00.
    return WriteProtected(ToUtf16LeBytes(*wide, true), REG_SZ, protection);
}

LONG CAESEncRegKey::WriteDWORD(DWORD value, Protection protection) {
    // Little-endian regardless of host byte order: 0x01020304 becomes 04 03 02 01.
    const std::vector<BYTE> bytes = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16),
                                     BYTE(value >> 24)};
    return WriteProtected(bytes, REG_DWORD, protection);
}

LONG CAESEncRegKey::WriteBinary(const BYTE* data, DWORD length, Protection protection) {
    // A null pointer is accepted only with length 0, which writes an empty value.
    if (!data && length > 0)
        return Err(ERROR_INVALID_PARAMETER);
    return WriteProtected(std::vector<BYTE>(data, data + length), REG_BINARY, protection);
}

LONG CAESEncRegKey::ReadRawValue(std::vector<BYTE>* data) {
    if (!data)
        return Err(ERROR_INVALID_PARAMETER);
    RegKey key;
    LONG e = key.Open(root_, subKey_, KEY_READ);
    if (e != ERROR_SUCCESS)
        return e;
    // Type and bytes in one read: nothing can change between size and data.
    RegValue value;
    if ((e = key.QueryValue(valueName_, value)) != ERROR_SUCCESS)
        return e;
    *data = std::move(value.data);
    return ERROR_SUCCESS;
}

LONG CAESEncRegKey::ReadPlain(std::vector<BYTE>& plain, Protection protection) {
    std::vector<BYTE> raw;
    const LONG e = ReadRawValue(&raw);
    // On a read error, or for a plain read, the raw bytes pass through with the error code; only a
    // successful encrypted read is decrypted.
    if (e != ERROR_SUCCESS || protection != Protection::Encrypted) {
        plain = std::move(raw);
        return e;
    }
    return Decrypt(raw.data(), raw.size(), &plain);
}

LONG CAESEncRegKey::ReadString(std::string& out, Protection protection) {
    std::vector<BYTE> plain;
    const LONG e = ReadPlain(plain, protection);
    if (e != ERROR_SUCCESS)
        return e;
    return TextFromBytes(plain, out) ? Err(ERROR_SUCCESS) : Err(ERROR_INVALID_DATA);
}

LONG CAESEncRegKey::ReadString(char16_t* buffer, DWORD* length, Protection protection) {
    if (!length)
        return Err(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> plain;
    const LONG e = ReadPlain(plain, protection);
    if (e != ERROR_SUCCESS)
        return e;
    // Counted in characters, the NUL included, and copied with it.
    const std::u16string text = FromUtf16LeBytes(plain.data(), plain.size());
    // For example, stored "ab" gives text "ab" and n = 3, so the buffer needs 3 characters.
    const auto n = static_cast<DWORD>(text.size() + 1);
    if (*length < n) {
        *length = n;
        return buffer ? Err(ERROR_MORE_DATA) : Err(ERROR_SUCCESS);
    }
    *length = n;
    if (buffer)
        std::memcpy(buffer, text.c_str(), n * sizeof(char16_t));
    return ERROR_SUCCESS;
}

LONG CAESEncRegKey::ReadDWORD(DWORD* out, Protection protection) {
    if (!out)
        return Err(ERROR_INVALID_PARAMETER);
    if (protection != Protection::Encrypted) {
        RegKey key;
        const LONG e = key.Open(root_, subKey_, KEY_READ);
        if (e != ERROR_SUCCESS)
            return e;
        DWORD size = sizeof(DWORD);
        BYTE bytes[sizeof(DWORD)];
        std::memcpy(bytes, out, sizeof bytes);
        const LONG r =
            RegQueryValueEx(key.Get(), valueName_.c_str(), nullptr, nullptr, bytes, &size);
        // Bytes are assembled little-endian, and *out is changed only on success.
        if (r == ERROR_SUCCESS)
            *out = DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 |
                   DWORD{bytes[3]} << 24;
        return r;
    }
    std::vector<BYTE> plain;
    const LONG e = ReadPlain(plain, protection);
    if (e != ERROR_SUCCESS)
        return e;
    // A value written here always decrypts to four bytes; less is damage.
    if (plain.size() < sizeof(DWORD))
        return Err(ERROR_INVALID_DATA);
    *out = DWORD{plain[0]} | DWORD{plain[1]} << 8 | DWORD{plain[2]} << 16 | DWORD{plain[3]} << 24;
    return ERROR_SUCCESS;
}

LONG CAESEncRegKey::ReadBinary(BYTE* buffer, DWORD* length, Protection protection) {
    if (!length)
        return Err(ERROR_INVALID_PARAMETER);
    if (protection != Protection::Encrypted) {
        // The registry's own rules for a small buffer apply.
        RegKey key;
        const LONG e = key.Open(root_, subKey_, KEY_READ);
        if (e != ERROR_SUCCESS)
            return e;
        return RegQueryValueEx(key.Get(), valueName_.c_str(), nullptr, nullptr, buffer, length);
    }
    std::vector<BYTE> plain;
    const LONG e = ReadPlain(plain, protection);
    if (e != ERROR_SUCCESS)
        return e;
    // An encrypted value reports its decrypted length, not its stored one, so a size query returns
    // what the caller will receive.
    return CopyOut(plain.data(), static_cast<DWORD>(plain.size()), buffer, length);
}

} // namespace kestrune
