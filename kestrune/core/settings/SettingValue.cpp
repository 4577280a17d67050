#include "kestrune/core/settings/SettingValue.h"

#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <vector>

namespace kestrune::settings {

bool ReadDword(HKEY key, const char* name, DWORD& value) {
    DWORD type = 0;
    BYTE data[4];
    DWORD size = sizeof data;
    if (RegQueryValueEx(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof data)
        return false;
    value = DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
    return true;
}

bool ReadString(HKEY key, const char* name, std::size_t maxLength, std::string& value) {
    // Room for the longest text and its NUL, as the value must fit whole.
    std::vector<BYTE> buf((maxLength + 1) * 2, 0);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buf.size());
    if (RegQueryValueEx(key, name, nullptr, &type, buf.data(), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    if (size == 0 || size % 2 != 0 || buf[size - 2] != 0 || buf[size - 1] != 0)
        return false;
    const auto text = Utf16ToUtf8(FromUtf16LeBytes(buf.data(), size));
    if (!text)
        return false;
    value = *text;
    return true;
}

HKEY OpenForRead(HKEY root) {
    HKEY key = nullptr;
    return RegOpenKeyEx(root, CSystemProperties::kKey, 0, KEY_READ, &key) == ERROR_SUCCESS
               ? key
               : nullptr;
}

namespace {

bool OpenForWrite(RegKey& key) {
    return key.Open(HKEY_CURRENT_USER, CSystemProperties::kKey, KEY_WRITE) == ERROR_SUCCESS ||
           key.Create(HKEY_CURRENT_USER, CSystemProperties::kKey, KEY_READ | KEY_WRITE) ==
               ERROR_SUCCESS;
}

} // namespace

bool WriteDword(const char* name, DWORD value) {
    RegKey key;
    return OpenForWrite(key) && key.SetDWORD(name, value) == ERROR_SUCCESS;
}

bool WriteString(const char* name, const std::string& value) {
    RegKey key;
    return OpenForWrite(key) && key.SetString(name, value) == ERROR_SUCCESS;
}

} // namespace kestrune::settings
