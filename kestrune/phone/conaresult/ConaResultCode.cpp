/*
 * Maps a connectivity result code to a fixed descriptive text using a table of rows kept in
 * ascending code order. ConaResultText binary-searches that table and falls back to one shared
 * text when no row matches exactly. GetConaResultText copies the same text into a caller's string.
 * The table is built at compile time and never changes, so lookups share no mutable state and need
 * no locking. Every text returned points at a string literal, so the pointer stays valid for the
 * life of the program.
 */
#include "kestrune/phone/conaresult/ConaResultCode.h"

#include <algorithm>
#include <iterator>

namespace kestrune {

namespace {

// One table entry: an exact code and the text shown for it. Each text begins with the code's name
// and a colon, except the converter, transaction and backup codes at the end, which hold the
// explanation alone.
struct Row {
    // Compared with the searched value by equality only. Codes carry no mask or range meaning
    // here, so a value with extra or missing bits finds no row.
    ConaResultCode code;
    // Points at a string literal with static storage, which is why ConaResultText can hand it out
    // without copying.
    const char* text;
};

// In ascending order of code; looked up by exact value only.
constexpr Row kRows[] = {
    {0x00000000u, "CONA_OK: Succeeded"},
    {0x00000001u, "CONA_OK_UPDATED_MEMORY_VALUES: Everything OK, given data is updated because "
                  "(free, used and total) memory values are changed!"},
    {0x00000002u, "CONA_OK_UPDATED_MEMORY_AND_FILES: Everything OK, given data is updated because "
                  "files and memory values are changed!"},
    {0x00000004u, "CONA_OK_UPDATED: Everything OK, given data is updated, unknown reason."},
    {0x00000100u, "CONA_OK_BUT_USER_ACTION_NEEDED: Operation needs some user action on Device"},
    {0x00000101u, "CONA_WAIT_CONNECTION_IS_BUSY: Operation started ok but other application has "
                  "reserved the connection"},
    {0x80100000u, "ECONA_INIT_FAILED: DLL initialization failed"},
    {0x80100002u, "ECONA_INIT_FAILED_COM_INTERFACE: DLL initialization failed"},
    {0x80100004u, "ECONA_NOT_INITIALIZED: API is not initialized"},
    {0x80100005u, "ECONA_UNSUPPORTED_API_VERSION: API version not supported"},
    {0x80100006u, "ECONA_NOT_SUPPORTED_MANUFACTURER: Manufacturer is not supported"},
    {0x80100010u, "ECONA_UNKNOWN_ERROR: Failed, unknown error"},
    {0x80100011u, "ECONA_UNKNOWN_ERROR_DEVICE: Failed, unknown error from Device"},
    {0x80100012u, "ECONA_INVALID_POINTER: Required pointer is invalid"},
    {0x80100013u, "ECONA_INVALID_PARAMETER: Invalid parameter value"},
    {0x80100014u, "ECONA_INVALID_HANDLE: Invalid HANDLE"},
    {0x80100015u, "ECONA_NOT_ENOUGH_MEMORY: Memory allocation failed in PC"},
    {0x80100016u,
     "ECONA_WRONG_THREAD: Failed, Called interface was marshalled for a different thread"},
    {0x80100017u,
     "ECONA_REGISTER_ALREADY_DONE: Failed, notification interface is already registered."},
    {0x80100020u, "ECONA_CANCELLED: Operation cancelled by ConnectivityAPI-User"},
    {0x80100021u, "ECONA_NOTHING_TO_CANCEL: No running functions"},
    {0x80100022u, "ECONA_FAILED_TIMEOUT: Operation failed because of timeout"},
    {0x80100023u, "ECONA_NOT_SUPPORTED_DEVICE: Device does not support operation"},
    {0x80100024u,
     "ECONA_NOT_SUPPORTED_PC: Connectivity API does not support operation (not implemented)"},
    {0x80100025u, "ECONA_NOT_FOUND: Item was not found"},
    {0x80100026u, "ECONA_FAILED: The called operation failed."},
    {0x80100100u, "ECONA_API_NOT_FOUND: Needed API module was not found from the system"},
    {0x80100101u,
     "ECONA_API_FUNCTION_NOT_FOUND: Called API function was not found from the loaded API module"},
    {0x80200000u, "ECONA_DEVICE_NOT_FOUND: Given phone is not connected (refresh device list)"},
    {0x80200001u, "ECONA_NO_CONNECTION_VIA_MEDIA: Phone is connected but not via given Media"},
    {0x80200002u, "ECONA_NO_CONNECTION_VIA_DEVID: Phone is not connected with given DevID"},
    {0x80200003u, "ECONA_INVALID_CONNECTION_TYPE: Connection type was invalid"},
    {0x80200004u, "ECONA_NOT_SUPPORTED_CONNECTION_TYPE: Device does not support connection type"},
    {0x80200005u, "ECONA_CONNECTION_BUSY: Other application is reserved connection"},
    {0x80200006u, "ECONA_CONNECTION_LOST: Connection is lost to Device"},
    {0x80200007u,
     "ECONA_CONNECTION_REMOVED: Connection removed, other application has reserved connection."},
    {0x80200008u, "ECONA_CONNECTION_FAILED: Connection failed, unknown reason"},
    {0x80200009u, "ECONA_SUSPEND: Connection removed, PC goes suspend state"},
    {0x8020000Au, "ECONA_NAME_ALREADY_EXISTS: Friendly name already exist"},
    {0x8020000Bu, "ECONA_MEDIA_IS_NOT_WORKING: Target media is active but it is not working (e.g. "
                  "BT-hardware stopped or removed)"},
    {0x8020000Cu, "ECONA_CACHE_IS_NOT_AVAILABLE: Cache is not available (CONASearchDevices)"},
    {0x8020000Du, "ECONA_MEDIA_IS_NOT_ACTIVE: Target media is active (or ready yet)"},
    {0x8020000Eu, "ECONA_PORT_OPEN_FAILED: Cannot open the changed COM port."},
    {0x80200100u, "ECONA_DEVICE_PAIRING_FAILED: Pairing failed."},
    {0x80200101u, "ECONA_DEVICE_PASSWORD_WRONG: Wrong password on device."},
    {0x80200102u,
     "ECONA_DEVICE_PASSWORD_INVALID: Password includes invalid characters or missing."},
    {0x80300000u, "ECONA_ALL_LISTED: All items are listed"},
    {0x80300001u, "ECONA_MEMORY_FULL: Device memory full"},
    {0x80400001u, "ECONA_FILE_NAME_INVALID: File name includes invalid characters in Device or PC"},
    {0x80400002u,
     "ECONA_FILE_NAME_TOO_LONG: File name includes too many characters in Device or PC"},
    {0x80400003u, "ECONA_FILE_ALREADY_EXIST: File already exists in Device or PC"},
    {0x80400004u, "ECONA_FILE_NOT_FOUND: File does not exist in Device or PC"},
    {0x80400005u,
     "ECONA_FILE_NO_PERMISSION: Not allowed to perform required operation to file in Device or PC"},
    {0x80400006u, "ECONA_FILE_COPYRIGHT_PROTECTED: Not allowed to perform required operation to "
                  "file in Device or PC"},
    {0x80400007u, "ECONA_FILE_BUSY: Other application has reserved file in Device or PC"},
    {0x80400008u,
     "ECONA_FILE_TOO_BIG_DEVICE: Device rejected the operation because file size is too big"},
    {0x80400009u, "ECONA_FILE_TYPE_NOT_SUPPORTED: Device rejected the operation because file is "
                  "unsupported type"},
    {0x8040000Au, "ECONA_FILE_NO_PERMISSION_ON_PC: ECONA_FILE_NO_PERMISSION_ON_PC"},
    {0x8040000Bu,
     "ECONA_FILE_EXIST: File operation to target path succeed but removing the source file failed"},
    {0x8040000Cu, "ECONA_FILE_CONTENT_NOT_FOUND: Specified file content is not found (e.g. unknown "
                  "file section or stored position)"},
    {0x8040000Du, "ECONA_FILE_OLD_FORMAT: Specified file content supports old engine"},
    {0x8040000Eu, "ECONA_FILE_INVALID_DATA: Specified file data is invalid"},
    {0x80500000u, "ECONA_INVALID_DATA_DEVICE: Device's folder contains invalid data"},
    {0x80500001u,
     "ECONA_CURRENT_FOLDER_NOT_FOUND: Current folder is invalid in device (e.g MMC card removed)."},
    {0x80500002u,
     "ECONA_FOLDER_PATH_TOO_LONG: Current folder max unicode charaters count is limited to 255."},
    {0x80500003u,
     "ECONA_FOLDER_NAME_INVALID: Folder name includes invalid characters in Device or PC"},
    {0x80500004u, "ECONA_FOLDER_ALREADY_EXIST: Folder already exists in target folder"},
    {0x80500005u, "ECONA_FOLDER_NOT_FOUND: Folder does not exist in target folder"},
    {0x80500006u,
     "ECONA_FOLDER_NO_PERMISSION: Not allowed to perform required operation to folder in Device"},
    {0x80500007u, "ECONA_FOLDER_NOT_EMPTY: Not allowed to perform required operation because "
                  "folder is not empty"},
    {0x80500008u,
     "ECONA_FOLDER_NO_PERMISSION_ON_PC: Not allowed to perform required operation to folder in PC"},
    {0x80600000u, "ECONA_DEVICE_INSTALLER_BUSY: Can not start Device's installer"},
    {0x80700000u, "ECONA_UI_NOT_IDLE_DEVICE: Device rejected the operation. Device's UI might have "
                  "been not in IDLE-state."},
    {0x80700001u, "ECONA_SYNC_CLIENT_BUSY_DEVICE: Device's SA sync client is busy."},
    {0x80700002u, "ECONA_UNAUTHORIZED_DEVICE: Device rejected the operation. No permission."},
    {0x80700003u, "ECONA_DATABASE_LOCKED_DEVICE: Device rejected the operation. Device is locked."},
    {0x80700004u, "ECONA_SETTINGS_NOT_OK_DEVICE: Device rejected the operation. Sync profile "
                  "settings might be wrong on Device."},
    {0x80700501u, "ECONA_SYNC_ITEM_TOO_BIG: Device rejected the operation"},
    {0x80700502u, "ECONA_SYNC_ITEM_REJECT: Device rejected the operation"},
    {0x80700506u, "ECONA_SYNC_INSTALL_PLUGIN_FIRST: Device rejected the operation"},
    {0x80800001u, "Invalid parameters passed to versit converter"},
    {0x80800002u, "Failed, trying to convert versit formats not supported in VersitConverter"},
    {0x80800003u, "Failed, validation of versit data not passed, contains invalid data"},
    {0x80800100u, "Another transaction is already in progress"},
    {0x80800101u, "Some of operations within a transaction failed and transaction was rolled back"},
    {0x80900000u, "Failed, device rejects the restore operation. Device's battery level is low."},
    {0x80900001u,
     "Failed, device rejects the backup/resore operation. Device's backup server busy."},
};

// Pins the row count at 87, so adding or dropping a row stops the build until this number is
// updated too. It does not check the ascending order the search depends on, so a new row must
// still be placed by code.
static_assert(std::size(kRows) == 87);

} // namespace

// Returns the row text for an exact match, otherwise the shared undefined text; it never returns
// null.
const char* ConaResultText(ConaResultCode code) {
    // Binary search over the sorted table, taking at most seven comparisons for 87 rows; the
    // comparator takes a row and a bare code, matching lower_bound's (element, value) order. It
    // yields the first row whose code is not less than the value: 0x80100001 lands on the
    // 0x80100002 row, and 0xFFFFFFFF lands past the end.
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), code,
                                     [](const Row& r, ConaResultCode c) { return r.code < c; });
    // lower_bound only gives a position, so both checks are needed. Past the end means the value
    // exceeds every code, and an unequal code means the value falls in a gap between rows, as
    // 0x80100001 does.
    if (it != std::end(kRows) && it->code == code)
        return it->text;
    // Shared by every unmatched value, whether it sits in a gap such as 3 or 5 or in a range with
    // no rows at all such as 0x80000000.
    return "Undefined error code";
}

// Wraps ConaResultText for callers that keep a std::string. out is overwritten, not appended to,
// and the same reference is returned so the call can be used inside an expression.
std::string& GetConaResultText(std::string& out, ConaResultCode code) {
    // Assignment copies the literal's characters into out, replacing whatever it held before.
    out = ConaResultText(code);
    return out;
}

} // namespace kestrune
