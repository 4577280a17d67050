/*
 * Defines the numbers and the one value type that the store objects exchange. A tag packs a
 * property id in its high 16 bits and a value type in its low 16 bits. The helpers split a tag
 * into those parts or swap its type. SPropValue carries one property and uses only the member that
 * its type selects. The builders declared at the end are the usual way to make one, and FindProp
 * reads one back from a row.
 */
#pragma once
// Property tags, flags, result codes and interface identifiers of the mail
// store interface, with the numbers Extended MAPI gives them, and the value
// type that carries one property.
//
// Text is UTF-8 at this interface, also for PT_UNICODE properties; times
// (PT_SYSTIME) are FILETIME ticks (UTC).
#include "platform/win/Guid.h"
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mapi {

using SCODE = HRESULT;
using IID = GUID;

// ---- property types -------------------------------------------------------
constexpr ULONG PT_UNSPECIFIED = 0x0000;
// The type of a default SPropValue (tag 0x00000001); a message copy drops values of this type
// together with PT_ERROR and PT_OBJECT ones.
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
// A value of this type reports a property that could not be given; num holds its SCODE and the id
// stays that of the missing property.
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_UNICODE = 0x001F;
// num holds FILETIME ticks here, so MakeTime and PropTimeSeconds are the way in and out of Unix
// seconds.
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_BINARY = 0x0102;

// PROP_TAG(PT_LONG, 0x0E07) is 0x0E070000 | 0x0003 = 0x0E070003, which is PR_MESSAGE_FLAGS;
// PROP_ID gives back 0x0E07 and PROP_TYPE gives back 0x0003.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) {
    return (id << 16) | type;
}
constexpr ULONG PROP_TYPE(ULONG tag) {
    return tag & 0xFFFF;
}
constexpr ULONG PROP_ID(ULONG tag) {
    return tag >> 16;
}
// Clears the low 16 bits and puts in the new type; a type wider than 16 bits would spill into the
// id.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) {
    return (tag & 0xFFFF0000u) | type;
}

// ---- property tags --------------------------------------------------------
constexpr ULONG PR_MESSAGE_CLASS = 0x001A001F;
constexpr ULONG PR_SUBJECT = 0x0037001F;
constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
constexpr ULONG PR_SENT_REPRESENTING_NAME = 0x0042001F;
constexpr ULONG PR_SENT_REPRESENTING_ADDRTYPE = 0x0064001F;
constexpr ULONG PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065001F;
constexpr ULONG PR_TRANSPORT_MESSAGE_HEADERS = 0x007D001F;
constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
constexpr ULONG PR_SENDER_ENTRYID = 0x0C190102;
constexpr ULONG PR_SENDER_NAME = 0x0C1A001F;
constexpr ULONG PR_SENDER_ADDRTYPE = 0x0C1E001F;
constexpr ULONG PR_SENDER_EMAIL_ADDRESS = 0x0C1F001F;
constexpr ULONG PR_DISPLAY_BCC = 0x0E02001F;
constexpr ULONG PR_DISPLAY_CC = 0x0E03001F;
constexpr ULONG PR_DISPLAY_TO = 0x0E04001F;
constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_MESSAGE_SIZE = 0x0E080003;
constexpr ULONG PR_MESSAGE_RECIPIENTS = 0x0E12000D;
constexpr ULONG PR_MESSAGE_ATTACHMENTS = 0x0E13000D;
constexpr ULONG PR_HASATTACH = 0x0E1B000B;
constexpr ULONG PR_RTF_IN_SYNC = 0x0E1F000B;
constexpr ULONG PR_ATTACH_SIZE = 0x0E200003;
constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
constexpr ULONG PR_ACCESS = 0x0FF40003;
constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_BODY = 0x1000001F;
// The _W names are the same tags as their plain forms. PR_BODY_A has the same id but type
// PT_STRING8, so it is a different tag for FindProp but the same property for an id-based
// exclusion.
constexpr ULONG PR_BODY_W = PR_BODY;
constexpr ULONG PR_BODY_A = 0x1000001E;
constexpr ULONG PR_RTF_SYNC_BODY_CRC = 0x10060003;
constexpr ULONG PR_RTF_SYNC_BODY_COUNT = 0x10070003;
constexpr ULONG PR_RTF_SYNC_BODY_TAG = 0x1008001F;
constexpr ULONG PR_RTF_SYNC_BODY_TAG_W = PR_RTF_SYNC_BODY_TAG;
constexpr ULONG PR_RTF_COMPRESSED = 0x10090102;
constexpr ULONG PR_RTF_SYNC_PRFX_COUNT = 0x10100003;
constexpr ULONG PR_RTF_SYNC_TRAILING_COUNT = 0x10110003;
constexpr ULONG PR_HTML = 0x10130102;
constexpr ULONG PR_INTERNET_MESSAGE_ID = 0x1035001F;
constexpr ULONG PR_ROWID = 0x30000003;
constexpr ULONG PR_DISPLAY_NAME = 0x3001001F;
constexpr ULONG PR_DISPLAY_NAME_W = PR_DISPLAY_NAME;
constexpr ULONG PR_ADDRTYPE = 0x3002001F;
constexpr ULONG PR_EMAIL_ADDRESS = 0x3003001F;
constexpr ULONG PR_CREATION_TIME = 0x30070040;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
constexpr ULONG PR_STORE_SUPPORT_MASK = 0x340D0003;
constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
// Shares id 0x3701 with PR_ATTACH_DATA_BIN. Excluding either one by id in a message copy excludes
// both.
constexpr ULONG PR_ATTACH_DATA_OBJ = 0x3701000D;
constexpr ULONG PR_ATTACH_EXTENSION = 0x3703001F;
constexpr ULONG PR_ATTACH_FILENAME = 0x3704001F;
constexpr ULONG PR_ATTACH_FILENAME_W = PR_ATTACH_FILENAME;
constexpr ULONG PR_ATTACH_METHOD = 0x37050003;
constexpr ULONG PR_ATTACH_LONG_FILENAME = 0x3707001F;
constexpr ULONG PR_ATTACH_LONG_FILENAME_W = PR_ATTACH_LONG_FILENAME;
constexpr ULONG PR_RENDERING_POSITION = 0x370B0003;
constexpr ULONG PR_ATTACH_MIME_TAG = 0x370E001F;
constexpr ULONG PR_ATTACH_CONTENT_ID = 0x3712001F;
constexpr ULONG PR_SMTP_ADDRESS = 0x39FE001F;
constexpr ULONG PR_INTERNET_CPID = 0x3FDE0003;
constexpr ULONG PR_MESSAGE_CODEPAGE = 0x3FFD0003;

// ---- flags ----------------------------------------------------------------
constexpr ULONG MAPI_MODIFY = 0x00000001;
constexpr ULONG MAPI_CREATE = 0x00000002;
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
// The top bit, so it can be ORed with the low-bit flags of the same call.
constexpr ULONG MAPI_UNICODE = 0x80000000;
constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x00000001;
constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
constexpr ULONG MAPI_EXTENDED = 0x00000020;
constexpr ULONG MAPI_USE_DEFAULT = 0x00000040;
constexpr ULONG MDB_NO_DIALOG = 0x00000001;
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;

// Bits ORed together in the PR_MESSAGE_FLAGS value.
constexpr ULONG MSGFLAG_READ = 0x00000001;
constexpr ULONG MSGFLAG_UNMODIFIED = 0x00000002;
constexpr ULONG MSGFLAG_UNSENT = 0x00000008;
constexpr ULONG MSGFLAG_HASATTACH = 0x00000010;

// Values of PR_RECIPIENT_TYPE in a recipient row.
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;

// Values of PR_ATTACH_METHOD. A message copy treats a missing method as ATTACH_BY_VALUE and copies
// a separate object only for ATTACH_EMBEDDED_MSG and ATTACH_OLE.
constexpr ULONG NO_ATTACHMENT = 0;
constexpr ULONG ATTACH_BY_VALUE = 1;
constexpr ULONG ATTACH_BY_REFERENCE = 2;
constexpr ULONG ATTACH_BY_REF_RESOLVE = 3;
constexpr ULONG ATTACH_BY_REF_ONLY = 4;
constexpr ULONG ATTACH_EMBEDDED_MSG = 5;
constexpr ULONG ATTACH_OLE = 6;

// The order argument of IMAPITable::SortTable.
constexpr ULONG TABLE_SORT_ASCEND = 0;
constexpr ULONG TABLE_SORT_DESCEND = 1;

constexpr ULONG STORE_UNICODE_OK = 0x00040000;

constexpr ULONG MODRECIP_ADD = 0x00000002;

// Storage modes.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGFMT_DOCFILE = 5;
// Values of STATSTG.type. IStorage::CopyTo handles any element that is not STGTY_STREAM as a
// sub-storage.
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGC_DEFAULT = 0;

// ---- result codes ---------------------------------------------------------
constexpr SCODE MAPI_E_CALL_FAILED = E_FAIL;
constexpr SCODE MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
constexpr SCODE MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
constexpr SCODE MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE;
constexpr SCODE MAPI_E_NO_ACCESS = E_ACCESSDENIED;
constexpr SCODE MAPI_E_NO_SUPPORT = MakeHResult(0x80040102);
constexpr SCODE MAPI_E_NOT_FOUND = MakeHResult(0x8004010F);
constexpr SCODE MAPI_E_LOGON_FAILED = MakeHResult(0x80040111);
constexpr SCODE MAPI_E_DISK_ERROR = MakeHResult(0x80040116);
constexpr SCODE MAPI_E_CORRUPT_DATA = MakeHResult(0x8004011B);
constexpr SCODE MAPI_E_NOT_INITIALIZED = MakeHResult(0x80040605);
// Its top bit is clear, so SUCCEEDED holds for it. A caller of GetProps that only checks FAILED
// must still look for IsError values.
constexpr SCODE MAPI_W_ERRORS_RETURNED = MakeHResult(0x00040380);
constexpr SCODE STG_E_FILENOTFOUND = MakeHResult(0x80030002);
constexpr SCODE STG_E_PATHNOTFOUND = MakeHResult(0x80030003);
constexpr SCODE STG_E_ACCESSDENIED = MakeHResult(0x80030005);
constexpr SCODE STG_E_WRITEFAULT = MakeHResult(0x8003001D);
constexpr SCODE STG_E_READFAULT = MakeHResult(0x8003001E);
constexpr SCODE STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050);
constexpr SCODE STG_E_MEDIUMFULL = MakeHResult(0x80030070);
constexpr SCODE STG_E_INVALIDNAME = MakeHResult(0x800300FC);

// ---- interface and class identifiers --------------------------------------
constexpr IID IID_IMAPITable{0x00020301, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IMessage{0x00020307, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IAttachment{0x00020308, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStreamDocfile{0x0002032C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStorage{0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID CLSID_MailMessage{0x00020D0B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- property values ------------------------------------------------------

// One property. Which member holds the value depends on the tag's type:
// num for PT_I2, PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME (FILETIME ticks) and
// PT_ERROR (the SCODE); text for PT_STRING8 and PT_UNICODE; bin for PT_BINARY.
struct SPropValue {
    // Type PT_NULL with id 0 until a builder sets it.
    ULONG ulPropTag = PROP_TAG(PT_NULL, 0);
    // Holds integers, booleans as 0 or 1, FILETIME ticks and SCODEs; the other members stay empty
    // for these types.
    std::int64_t num = 0;
    std::string text;
    std::vector<BYTE> bin;

    // Only the low 16 bits of the tag, so PR_SUBJECT and PR_DISPLAY_NAME both give PT_UNICODE.
    ULONG Type() const { return PROP_TYPE(ulPropTag); }
    bool IsError() const { return Type() == PT_ERROR; }
    // Compares all four members, the unused ones included.
    bool operator==(const SPropValue&) const = default;
};

using SPropTagArray = std::vector<ULONG>;
using SRow = std::vector<SPropValue>;
using SRowSet = std::vector<SRow>;

SPropValue MakeLong(ULONG tag, std::int64_t value);
// Stored in num as 1 or 0 through MakeLong; the tag's type is not checked.
SPropValue MakeBool(ULONG tag, bool value);
SPropValue MakeString(ULONG tag, std::string text);
SPropValue MakeBinary(ULONG tag, std::vector<BYTE> data);
SPropValue MakeBinary(ULONG tag, std::string_view data);
// Converts unixSeconds to FILETIME ticks and stores them in num.
SPropValue MakeTime(ULONG tag, std::int64_t unixSeconds);
// The error value that stands for a property that could not be given.
SPropValue MakeError(ULONG tag, SCODE error = MAPI_E_NOT_FOUND);

// The value of a row or property array with the given tag; null when absent.
const SPropValue* FindProp(const std::vector<SPropValue>& values, ULONG tag);

// The seconds since 1970 of a PT_SYSTIME value.
std::int64_t PropTimeSeconds(const SPropValue& value);

} // namespace kestrune::mapi
