#pragma once
// The string tables of the programs: each deliverable has its own, so the
// same number can mean different texts in two of them.
#include <string>

namespace kestrune {

enum class StringModule {
    Kestrune,        // the drive service and tray application
    MailFeed,        // kestrunempipe
    ShellExtensions, // kestruneprop, kestrunemenu, kestrunefoldericon
};

// String id of kestrune's table, as the code names them.
namespace ids {
constexpr unsigned IDS_PRODUCT_NAME = 129;        // message box caption
constexpr unsigned IDS_PRODUCT_TITLE = 130;       // tray tip and balloon title
constexpr unsigned IDS_UPDATING = 131;            // progress title of an upload
constexpr unsigned IDS_SYNCHRONIZING = 132;       // progress title of a folder sync
constexpr unsigned IDS_SYNCHRONIZING_DRIVE = 133; // progress title of a drive sync
constexpr unsigned IDS_SYNC_BEFORE_EXIT = 134;    // drive sync before exit
constexpr unsigned IDS_NO_PHONE_CONNECTED = 135;  // first tray tip
constexpr unsigned IDS_VOLUME_LABEL = 136;        // label of the drive's volume
constexpr unsigned IDS_MOBILE_MEMORY_LOW = 137;   // upload failed: phone memory full
constexpr unsigned IDS_IMAGE_EXISTS = 138;        // "###" old size, "@@@" new size
constexpr unsigned IDS_IMAGE_CREATING = 139;
constexpr unsigned IDS_IMAGE_FORMATTING = 140;
constexpr unsigned IDS_IMAGE_WILL_BE_GENERATED = 141;
constexpr unsigned IDS_IMAGE_FORMATTING_TITLE = 142;
constexpr unsigned IDS_SETUP_CAPTION = 143; // caption of the image creation's boxes
constexpr unsigned IDS_CRASH_CAPTION = 144;
constexpr unsigned IDS_CRASH_TEXT = 145; // "%s": the dump file's path
} // namespace ids

// The text of string id in kestrune's table; empty when there is none.
std::string LoadResString(unsigned id);

// The text of string id in the given program's table; empty when there is
// none.
std::string LoadResString(StringModule module, unsigned id);

} // namespace kestrune
