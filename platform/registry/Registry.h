#pragma once
// The registry: keys, values and handles with the Win32 calling conventions
// and result codes, stored in one SQLite database per hive.
//
//   HKEY_CURRENT_USER   paths::ConfigDir()/hkcu.db   (WAL journal, file mode 0600)
//   HKEY_LOCAL_MACHINE  paths::MachineDir()/hklm.db  (DELETE journal, read-only
//                       when the caller cannot write it, or when the environment
//                       variable KESTRUNE_HKLM_READONLY is set to 1; not used at
//                       all while someone but root, or in a set-up of the
//                       user's own that user, can change it: paths::IsTrustedPath)
//   HKEY_CLASSES_ROOT   HKEY_CURRENT_USER\Software\Classes
//
// Names are UTF-8 at this interface. Key and value names are compared without
// regard to case and keep the case they were created with; subkeys and values
// are enumerated in sorted order. Every call is one transaction, so several
// threads and processes may read and write at once. Lengths of names
// (cchName and friends) count UTF-8 bytes; the limits (255 characters for a key
// name, 16383 for a value name) count UTF-16 code units as Windows does.
#include "platform/win/FileTime.h"
#include "platform/win/Win32Error.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyEx.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Name limits in UTF-16 code units.
constexpr DWORD kMaxKeyNameLength = 255;
constexpr DWORD kMaxValueNameLength = 16383;

// Opens subKey below key, creating every missing level. A null or empty subKey
// opens key itself again. Errors: 161 for a path beginning with "\" or with an
// empty component, 87 for an over-long or malformed name, 5 when the hive
// cannot be written or key lacks KEY_CREATE_SUB_KEY, 1018 when key was deleted.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* keyClass,
                       DWORD options, REGSAM desired, const void* security, HKEY* result,
                       DWORD* disposition);

// Opens an existing key. 2 when it is missing; 5 when write access is asked
// for in a hive that cannot be written.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);

// Closes a handle; 6 for a handle that is not open. Closing a predefined key
// does nothing.
LSTATUS RegCloseKey(HKEY key);

// Reads a value. data null: only *type and *cbData are filled (the size
// query). *cbData too small: 234 with *cbData set to the size needed. A value
// name of null or "" is the key's default value.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* cbData);

// Writes a value of any type with the bytes given (REG_SZ is UTF-16LE with its
// terminating NUL; see RegKey for typed helpers).
LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD cbData);

LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// Deletes subKey (key itself when subKey is empty). 5 when it has subkeys or
// is the root of a hive; open handles to it then give 1018.
LSTATUS RegDeleteKey(HKEY key, const char* subKey);

// Deletes subKey with everything below it; with a null subKey, deletes every
// subkey and value of key but keeps key.
LSTATUS RegDeleteTree(HKEY key, const char* subKey);

// The index-th subkey in sorted order. *cchName is the size of name in bytes,
// NUL included; on success it receives the length without the NUL. 234 with
// *cchName set to the size needed (NUL included) when name is too small; 259
// past the last subkey.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved,
                     char* keyClass, DWORD* cchClass, FILETIME* lastWriteTime);

// The index-th value in sorted order; name as for RegEnumKeyEx, data as for
// RegQueryValueEx.
LSTATUS RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName, DWORD* reserved,
                     DWORD* type, BYTE* data, DWORD* cbData);

// Counts and maximum lengths (bytes, without NUL) of subkeys and values.
LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, DWORD* cchClass, DWORD* reserved, DWORD* subKeys,
                        DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                        DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                        FILETIME* lastWriteTime);

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegNamedValue {
    std::string name;
    RegValue value;
};

// Reads type and data of a value in one call, so nothing can change between a
// size query and the read.
LSTATUS RegGetValueBytes(HKEY key, std::string_view valueName, DWORD& type,
                         std::vector<BYTE>& data);

// Every subkey name / every value of key in sorted order, read in one
// transaction (index-wise enumeration may see changes made between calls).
LSTATUS RegGetSubKeyNames(HKEY key, std::vector<std::string>& names);
LSTATUS RegGetValues(HKEY key, std::vector<RegNamedValue>& values);

// Whether the hive of a predefined key (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT) can be read. ERROR_SUCCESS when its file is intact or
// does not exist yet (an empty hive); otherwise the error every call on the
// hive gives: 1015 for a damaged file (cut short, overwritten), 1011 for one
// that cannot be opened as a hive (a folder), 5 when it may not be read. A
// hive that cannot be read is never written: its file stays as it is.
// path, when given, receives the hive's file.
LSTATUS RegCheckHive(HKEY root, std::string* path = nullptr);

// Whether this process may change the hive of a predefined key (its file, or
// the folder it would be made in, can be written; the machine hive is not
// refused). path, when given, receives the hive's file.
bool RegHiveWritable(HKEY root, std::string* path = nullptr);

} // namespace kestrune
