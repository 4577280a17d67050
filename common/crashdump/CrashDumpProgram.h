#pragma once
// What each program writes and says when it crashes: its dump-file name
// pattern (expanded with the local time of the crash: %Y four digits, %m,
// %d, %H, %M and %S two digits each), and the string-table entries of the
// message's caption and of the text shown after a dump was written ("%s" is
// the dump's path).
#include "resources/StringTable.h"

#include <string>

namespace kestrune {

struct CrashDumpProgram {
    const char* dumpNamePattern;
    StringModule strings; // the program's string table
    unsigned captionId;
    unsigned successTextId;
};

// kestrune: strings 144 (caption) and 145 (text).
extern const CrashDumpProgram kKestruneCrashDump;
// kestrunempipe: strings 102 (caption) and 101 (text).
extern const CrashDumpProgram kKestrunempipeCrashDump;

// The caption and the success text of program, from its string table.
std::string CrashDumpCaption(const CrashDumpProgram& program);
std::string CrashDumpSuccessText(const CrashDumpProgram& program);

// Shown by both programs when no dump could be written: the dump's path and
// the Win32 error code in decimal.
constexpr const char* kDumpSaveFailedText = "Failed to save dump file to '%s' (error %d)";

} // namespace kestrune
