#pragma once
// RAII owner of a registry key handle with typed value helpers.
//
//   RegKey key;
//   if (key.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile") == ERROR_SUCCESS)
//       key.SetDWORD("SyncTime", 4);
//
// Every call returns a Win32 code as the functions of Registry.h do.
#include "platform/registry/Registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) noexcept : key_(key) {}
    RegKey(RegKey&& other) noexcept : key_(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() { Close(); }

    // Opens an existing key / opens or creates one (missing levels too).
    LONG Open(HKEY parent, std::string_view subKey, REGSAM access = KEY_READ);
    LONG Create(HKEY parent, std::string_view subKey, REGSAM access = KEY_READ | KEY_WRITE,
                DWORD* disposition = nullptr);
    void Close() noexcept;

    HKEY Get() const noexcept { return key_; }
    HKEY Release() noexcept;
    bool IsOpen() const noexcept { return key_ != nullptr; }
    explicit operator bool() const noexcept { return IsOpen(); }

    // Type and bytes of a value in one read.
    LONG QueryValue(std::string_view name, RegValue& out) const;
    // Typed reads: 1630 (ERROR_UNSUPPORTED_TYPE) for another type, 1629
    // (ERROR_DATATYPE_MISMATCH) for a DWORD or QWORD of another size. out is
    // changed only on success.
    LONG QueryDWORD(std::string_view name, DWORD& out) const;
    LONG QueryQWORD(std::string_view name, ULONGLONG& out) const;
    // REG_SZ or REG_EXPAND_SZ up to its first NUL, as UTF-8; 13 when the bytes
    // are not UTF-16 (odd count, unpaired surrogate).
    LONG QueryString(std::string_view name, std::string& out) const;
    LONG QueryBinary(std::string_view name, std::vector<BYTE>& out) const;

    LONG SetValue(std::string_view name, DWORD type, const void* data, std::size_t size);
    LONG SetDWORD(std::string_view name, DWORD value);
    LONG SetQWORD(std::string_view name, ULONGLONG value);
    // Stored as UTF-16LE with its NUL; 87 when text is not UTF-8.
    LONG SetString(std::string_view name, std::string_view text, DWORD type = REG_SZ);
    LONG SetBinary(std::string_view name, const void* data, std::size_t size);

    LONG DeleteValue(std::string_view name);
    LONG DeleteSubKey(std::string_view subKey);
    LONG DeleteTree(std::string_view subKey);

    // All subkey names / values in sorted order, read in one transaction.
    LONG SubKeyNames(std::vector<std::string>& names) const;
    LONG Values(std::vector<RegNamedValue>& values) const;

private:
    HKEY key_ = nullptr;
};

} // namespace kestrune
