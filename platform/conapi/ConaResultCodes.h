/*
 * Named 32-bit result values of the connectivity API, kept as constexpr so they can be compared
 * with and switched on like literals. Success values run from CONA_OK up to
 * CONA_WAIT_CONNECTION_IS_BUSY. Every error has the high byte 0x80, and its next hex digits group
 * it with others whose names share a theme: 0x8010 set-up and general, 0x8020 connection, 0x8030
 * memory, 0x8040 file, 0x8050 folder, 0x8060 installer, 0x8070 device state and sync.
 */
#pragma once
// Result codes of the connectivity API. 0 is success, a few small positive
// values are success variants, errors have the top bit set. The texts of the
// codes live with the phone link (kestrune/phone/conaresult).
#include <cstdint>

namespace kestrune {

// An error test checks bit 31 (code & 0x80000000). A test for equality with CONA_OK alone would
// count CONA_OK_UPDATED and the other success values below as failures.
constexpr std::uint32_t CONA_OK = 0x00000000;
constexpr std::uint32_t CONA_OK_UPDATED_MEMORY_VALUES = 0x00000001;
constexpr std::uint32_t CONA_OK_UPDATED_MEMORY_AND_FILES = 0x00000002;
constexpr std::uint32_t CONA_OK_UPDATED = 0x00000004;
constexpr std::uint32_t CONA_OK_BUT_USER_ACTION_NEEDED = 0x00000100;
// Though its name speaks of a busy connection, 0x101 lacks bit 31, so a top-bit test counts it as
// success. ECONA_CONNECTION_BUSY is the separate error value.
constexpr std::uint32_t CONA_WAIT_CONNECTION_IS_BUSY = 0x00000101;
// Values within a family are not consecutive: nothing here is named 0x80100001 or 0x80100003. A
// range test on a family prefix can therefore meet codes that have no name in this list.
constexpr std::uint32_t ECONA_INIT_FAILED = 0x80100000;
constexpr std::uint32_t ECONA_INIT_FAILED_COM_INTERFACE = 0x80100002;
constexpr std::uint32_t ECONA_NOT_INITIALIZED = 0x80100004;
constexpr std::uint32_t ECONA_UNSUPPORTED_API_VERSION = 0x80100005;
constexpr std::uint32_t ECONA_NOT_SUPPORTED_MANUFACTURER = 0x80100006;
constexpr std::uint32_t ECONA_UNKNOWN_ERROR = 0x80100010;
constexpr std::uint32_t ECONA_UNKNOWN_ERROR_DEVICE = 0x80100011;
constexpr std::uint32_t ECONA_INVALID_POINTER = 0x80100012;
constexpr std::uint32_t ECONA_INVALID_PARAMETER = 0x80100013;
constexpr std::uint32_t ECONA_INVALID_HANDLE = 0x80100014;
constexpr std::uint32_t ECONA_NOT_ENOUGH_MEMORY = 0x80100015;
constexpr std::uint32_t ECONA_WRONG_THREAD = 0x80100016;
constexpr std::uint32_t ECONA_REGISTER_ALREADY_DONE = 0x80100017;
constexpr std::uint32_t ECONA_CANCELLED = 0x80100020;
constexpr std::uint32_t ECONA_NOTHING_TO_CANCEL = 0x80100021;
constexpr std::uint32_t ECONA_FAILED_TIMEOUT = 0x80100022;
constexpr std::uint32_t ECONA_NOT_SUPPORTED_DEVICE = 0x80100023;
constexpr std::uint32_t ECONA_NOT_SUPPORTED_PC = 0x80100024;
constexpr std::uint32_t ECONA_NOT_FOUND = 0x80100025;
constexpr std::uint32_t ECONA_FAILED = 0x80100026;
constexpr std::uint32_t ECONA_API_NOT_FOUND = 0x80100100;
constexpr std::uint32_t ECONA_API_FUNCTION_NOT_FOUND = 0x80100101;
// The connection family starts at 0x80200000. The pairing and password failures sit apart at
// 0x802001xx within the same family.
constexpr std::uint32_t ECONA_DEVICE_NOT_FOUND = 0x80200000;
constexpr std::uint32_t ECONA_NO_CONNECTION_VIA_MEDIA = 0x80200001;
constexpr std::uint32_t ECONA_NO_CONNECTION_VIA_DEVID = 0x80200002;
constexpr std::uint32_t ECONA_INVALID_CONNECTION_TYPE = 0x80200003;
constexpr std::uint32_t ECONA_NOT_SUPPORTED_CONNECTION_TYPE = 0x80200004;
constexpr std::uint32_t ECONA_CONNECTION_BUSY = 0x80200005;
constexpr std::uint32_t ECONA_CONNECTION_LOST = 0x80200006;
constexpr std::uint32_t ECONA_CONNECTION_REMOVED = 0x80200007;
constexpr std::uint32_t ECONA_CONNECTION_FAILED = 0x80200008;
constexpr std::uint32_t ECONA_SUSPEND = 0x80200009;
constexpr std::uint32_t ECONA_NAME_ALREADY_EXISTS = 0x8020000A;
constexpr std::uint32_t ECONA_MEDIA_IS_NOT_WORKING = 0x8020000B;
constexpr std::uint32_t ECONA_CACHE_IS_NOT_AVAILABLE = 0x8020000C;
constexpr std::uint32_t ECONA_MEDIA_IS_NOT_ACTIVE = 0x8020000D;
constexpr std::uint32_t ECONA_PORT_OPEN_FAILED = 0x8020000E;
constexpr std::uint32_t ECONA_DEVICE_PAIRING_FAILED = 0x80200100;
constexpr std::uint32_t ECONA_DEVICE_PASSWORD_WRONG = 0x80200101;
constexpr std::uint32_t ECONA_DEVICE_PASSWORD_INVALID = 0x80200102;
constexpr std::uint32_t ECONA_ALL_LISTED = 0x80300000;
constexpr std::uint32_t ECONA_MEMORY_FULL = 0x80300001;
constexpr std::uint32_t ECONA_FILE_NAME_INVALID = 0x80400001;
constexpr std::uint32_t ECONA_FILE_NAME_TOO_LONG = 0x80400002;
// ECONA_FILE_ALREADY_EXIST and ECONA_FILE_EXIST further down are different values (0x80400003 and
// 0x8040000B). Code that handles one does not handle the other.
constexpr std::uint32_t ECONA_FILE_ALREADY_EXIST = 0x80400003;
constexpr std::uint32_t ECONA_FILE_NOT_FOUND = 0x80400004;
constexpr std::uint32_t ECONA_FILE_NO_PERMISSION = 0x80400005;
constexpr std::uint32_t ECONA_FILE_COPYRIGHT_PROTECTED = 0x80400006;
constexpr std::uint32_t ECONA_FILE_BUSY = 0x80400007;
constexpr std::uint32_t ECONA_FILE_TOO_BIG_DEVICE = 0x80400008;
constexpr std::uint32_t ECONA_FILE_TYPE_NOT_SUPPORTED = 0x80400009;
constexpr std::uint32_t ECONA_FILE_NO_PERMISSION_ON_PC = 0x8040000A;
constexpr std::uint32_t ECONA_FILE_EXIST = 0x8040000B;
constexpr std::uint32_t ECONA_FILE_CONTENT_NOT_FOUND = 0x8040000C;
constexpr std::uint32_t ECONA_FILE_OLD_FORMAT = 0x8040000D;
constexpr std::uint32_t ECONA_FILE_INVALID_DATA = 0x8040000E;
constexpr std::uint32_t ECONA_INVALID_DATA_DEVICE = 0x80500000;
constexpr std::uint32_t ECONA_CURRENT_FOLDER_NOT_FOUND = 0x80500001;
constexpr std::uint32_t ECONA_FOLDER_PATH_TOO_LONG = 0x80500002;
constexpr std::uint32_t ECONA_FOLDER_NAME_INVALID = 0x80500003;
constexpr std::uint32_t ECONA_FOLDER_ALREADY_EXIST = 0x80500004;
constexpr std::uint32_t ECONA_FOLDER_NOT_FOUND = 0x80500005;
constexpr std::uint32_t ECONA_FOLDER_NO_PERMISSION = 0x80500006;
constexpr std::uint32_t ECONA_FOLDER_NOT_EMPTY = 0x80500007;
constexpr std::uint32_t ECONA_FOLDER_NO_PERMISSION_ON_PC = 0x80500008;
constexpr std::uint32_t ECONA_DEVICE_INSTALLER_BUSY = 0x80600000;
constexpr std::uint32_t ECONA_UI_NOT_IDLE_DEVICE = 0x80700000;
constexpr std::uint32_t ECONA_SYNC_CLIENT_BUSY_DEVICE = 0x80700001;
constexpr std::uint32_t ECONA_UNAUTHORIZED_DEVICE = 0x80700002;
constexpr std::uint32_t ECONA_DATABASE_LOCKED_DEVICE = 0x80700003;
constexpr std::uint32_t ECONA_SETTINGS_NOT_OK_DEVICE = 0x80700004;
// The sync item codes jump to 0x807005xx, and 0x80700503 to 0x80700505 carry no name here.
constexpr std::uint32_t ECONA_SYNC_ITEM_TOO_BIG = 0x80700501;
constexpr std::uint32_t ECONA_SYNC_ITEM_REJECT = 0x80700502;
constexpr std::uint32_t ECONA_SYNC_INSTALL_PLUGIN_FIRST = 0x80700506;

} // namespace kestrune
