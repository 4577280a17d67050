/*
 * Describes how each of the two programs names its crash dumps and where its caption and success
 * text are found, and looks those texts up in that program's string table.
 */
#include "common/crashdump/CrashDumpProgram.h"

namespace kestrune {

namespace {
// kestrunempipe's string table.
constexpr unsigned kMailFeedCrashText = 101;
constexpr unsigned kMailFeedCrashCaption = 102;
} // namespace

const CrashDumpProgram kKestruneCrashDump = {
    "kestrune_problem%Y%m%d%H%M%S.dmp",
    StringModule::Kestrune,
    ids::IDS_CRASH_CAPTION,
    ids::IDS_CRASH_TEXT,
};

// Fields follow the declaration order, so kestrunempipe's caption is entry 102 and its text is
// entry 101.
const CrashDumpProgram kKestrunempipeCrashDump = {
    "kestrunempipe_problem%Y%m%d%H%M%S.dmp",
    StringModule::MailFeed,
    kMailFeedCrashCaption,
    kMailFeedCrashText,
};

std::string CrashDumpCaption(const CrashDumpProgram& program) {
    return LoadResString(program.strings, program.captionId);
}

std::string CrashDumpSuccessText(const CrashDumpProgram& program) {
    return LoadResString(program.strings, program.successTextId);
}

} // namespace kestrune
