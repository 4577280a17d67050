/*
 * Implements RegKey as a thin owner of one HKEY over the Registry.h calls. Open and Create replace
 * the held handle only on success, Close and Release end ownership, and move assignment closes the
 * old handle before taking the other's. Typed reads fetch type and bytes in one call and check
 * both before writing out. Typed writes encode numbers little-endian and text as UTF-16LE before
 * going through SetValue.
 */
#include "platform/registry/RegKey.h"

#include "platform/win/Utf.h"

#include <cstring>

namespace kestrune {

namespace {

constexpr LONG Err(DWORD e) {
    return static_cast<LONG>(e);
}

// Shared by QueryDWORD and QueryQWORD. Type is checked before size, so a four-byte REG_BINARY
// gives ERROR_UNSUPPORTED_TYPE and a two-byte REG_DWORD gives ERROR_DATATYPE_MISMATCH.
LONG QueryFixed(HKEY key, std::string_view name, DWORD wantType, void* out, std::size_t size) {
    RegValue v;
    const LONG e = RegGetValueBytes(key, name, v.type, v.data);
    if (e != ERROR_SUCCESS)
        return e;
    if (v.type != wantType)
        return Err(ERROR_UNSUPPORTED_TYPE);
    if (v.data.size() != size)
        return Err(ERROR_DATATYPE_MISMATCH);
    std::memcpy(out, v.data.data(), size);
    return ERROR_SUCCESS;
}

} // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    // Self-assignment is skipped, since Close would otherwise drop the very handle about to be
    // taken.
    if (this != &other) {
        Close();
        key_ = other.Release();
    }
    return *this;
}

LONG RegKey::Open(HKEY parent, std::string_view subKey, REGSAM access) {
    HKEY h = nullptr;
    const LONG e = RegOpenKeyEx(parent, std::string(subKey).c_str(), 0, access, &h);
    // On failure the key already held stays open and unchanged.
    if (e == ERROR_SUCCESS) {
        Close();
        key_ = h;
    }
    return e;
}

LONG RegKey::Create(HKEY parent, std::string_view subKey, REGSAM access, DWORD* disposition) {
    HKEY h = nullptr;
    const LONG e = RegCreateKeyEx(parent, std::string(subKey).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, access, nullptr, &h, disposition);
    if (e == ERROR_SUCCESS) {
        Close();
        key_ = h;
    }
    return e;
}

void RegKey::Close() noexcept {
    if (key_) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
}

HKEY RegKey::Release() noexcept {
    HKEY h = key_;
    key_ = nullptr;
    return h;
}

LONG RegKey::QueryValue(std::string_view name, RegValue& out) const {
    return RegGetValueBytes(key_, name, out.type, out.data);
}

LONG RegKey::QueryDWORD(std::string_view name, DWORD& out) const {
    BYTE b[4];
    const LONG e = QueryFixed(key_, name, REG_DWORD, b, sizeof b);
    if (e == ERROR_SUCCESS)
        out = DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 | DWORD{b[3]} << 24;
    return e;
}

LONG RegKey::QueryQWORD(std::string_view name, ULONGLONG& out) const {
    BYTE b[8];
    const LONG e = QueryFixed(key_, name, REG_QWORD, b, sizeof b);
    if (e == ERROR_SUCCESS) {
        ULONGLONG v = 0;
        // Bytes are folded in from the last one, so b[0] ends up as the lowest byte.
        for (int i = 7; i >= 0; --i)
            v = v << 8 | b[i];
        out = v;
    }
    return e;
}

LONG RegKey::QueryString(std::string_view name, std::string& out) const {
    RegValue v;
    const LONG e = QueryValue(name, v);
    if (e != ERROR_SUCCESS)
        return e;
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ)
        return Err(ERROR_UNSUPPORTED_TYPE);
    // UTF-16 needs an even byte count, so a 3-byte value is rejected before decoding.
    if (v.data.size() % 2 != 0)
        return Err(ERROR_INVALID_DATA);
    auto text = Utf16ToUtf8(FromUtf16LeBytes(v.data.data(), v.data.size()));
    if (!text)
        return Err(ERROR_INVALID_DATA);
    out = std::move(*text);
    return ERROR_SUCCESS;
}

LONG RegKey::QueryBinary(std::string_view name, std::vector<BYTE>& out) const {
    RegValue v;
    const LONG e = QueryValue(name, v);
    if (e != ERROR_SUCCESS)
        return e;
    if (v.type != REG_BINARY)
        return Err(ERROR_UNSUPPORTED_TYPE);
    // The bytes are moved into out, not copied.
    out = std::move(v.data);
    return ERROR_SUCCESS;
}

LONG RegKey::SetValue(std::string_view name, DWORD type, const void* data, std::size_t size) {
    // Sizes above the 32-bit range would be cut short by the DWORD cast below, so they are refused
    // first.
    if (size > 0xFFFFFFFFu)
        return Err(ERROR_INVALID_PARAMETER);
    return RegSetValueEx(key_, std::string(name).c_str(), 0, type, static_cast<const BYTE*>(data),
                         static_cast<DWORD>(size));
}

LONG RegKey::SetDWORD(std::string_view name, DWORD value) {
    const BYTE b[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return SetValue(name, REG_DWORD, b, sizeof b);
}

LONG RegKey::SetQWORD(std::string_view name, ULONGLONG value) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = BYTE(value >> (8 * i));
    return SetValue(name, REG_QWORD, b, sizeof b);
}

LONG RegKey::SetString(std::string_view name, std::string_view text, DWORD type) {
    const auto wide = Utf8ToUtf16(text);
    if (!wide)
        return Err(ERROR_INVALID_PARAMETER);
    // The true argument adds the terminating NUL, so "ab" is stored as six bytes.
    const auto bytes = ToUtf16LeBytes(*wide, true);
    return SetValue(name, type, bytes.data(), bytes.size());
}

LONG RegKey::SetBinary(std::string_view name, const void* data, std::size_t size) {
    return SetValue(name, REG_BINARY, data, size);
}

LONG RegKey::DeleteValue(std::string_view name) {
    // DeleteValue, DeleteSubKey and DeleteTree copy the name into a std::string to give the C call
    // a NUL-terminated string.
    return RegDeleteValue(key_, std::string(name).c_str());
}

LONG RegKey::DeleteSubKey(std::string_view subKey) {
    return RegDeleteKey(key_, std::string(subKey).c_str());
}

LONG RegKey::DeleteTree(std::string_view subKey) {
    return RegDeleteTree(key_, std::string(subKey).c_str());
}

LONG RegKey::SubKeyNames(std::vector<std::string>& names) const {
    return RegGetSubKeyNames(key_, names);
}

// Both listing calls forward the held handle to Registry.h as is, a null one included when the
// RegKey is closed.
LONG RegKey::Values(std::vector<RegNamedValue>& values) const {
    return RegGetValues(key_, values);
}

} // namespace kestrune
