#pragma once
// What each program writes and says when it crashes: its dump-file name
// pattern (expanded with the local time of the crash: %Y four digits, %m,
// %d, %H, %M and %S two digits each), the caption of the message and the
// text shown after a dump was written ("%s" is the dump's path).
namespace kestrune {

struct CrashDumpProgram {
    const char* dumpNamePattern;
    const char* caption;
    const char* successText;
};

// kestrune: strings 144 (caption) and 145 (text).
extern const CrashDumpProgram kKestruneCrashDump;
// kestrunempipe: strings 102 (caption) and 101 (text).
extern const CrashDumpProgram kKestrunempipeCrashDump;

// Shown by both programs when no dump could be written: the dump's path and
// the Win32 error code in decimal.
constexpr const char* kDumpSaveFailedText = "Failed to save dump file to '%s' (error %d)";

} // namespace kestrune
