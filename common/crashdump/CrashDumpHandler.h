#pragma once
// The crash handler both programs install first thing: when any thread
// crashes, it writes a minidump of the process into the program's folder
// and tells the user where it is, through a message shown by a separate
// short process. The program then ends by its crash signal; when no dump
// could be written the system's own crash handling follows.
#include "common/crashdump/CrashDumpProgram.h"
#include "platform/crashdump/ExceptionFilter.h"
#include "platform/crashdump/LocalTimeTable.h"
#include "platform/crashdump/SignalSafe.h"
#include "platform/win/WinTypes.h"

#include <ctime>
#include <string>

namespace kestrune {

// Installs CrashDumpFilter as the process's crash filter, for program.
// Dumps go to the program's folder (the folder of its executable) when it
// may be written, else to the state folder. Call once, before anything else.
void InstallCrashDumpHandler(const CrashDumpProgram& program);

// Writes the dump and shows the message. EXCEPTION_EXECUTE_HANDLER after a
// written dump, EXCEPTION_CONTINUE_SEARCH otherwise. Async-signal-safe.
LONG CrashDumpFilter(EXCEPTION_POINTERS* pointers);

namespace crashdump {

// What the filter works with; InstallCrashDumpHandler fills it, tests set
// their own.
struct CrashDumpSetup {
    const CrashDumpProgram* program = nullptr;
    std::string folder;               // ends with "/"; empty: the current directory
    std::time_t (*clock)() = nullptr; // null: the real time
    // Shows the message; null: the helper program beside the executable.
    void (*box)(const char* text, const char* caption, UINT flags) = nullptr;
};
// Not signal-safe; call before a crash can happen.
void ConfigureCrashDump(const CrashDumpSetup& setup);

// The folder dumps go to: the program folder when it may be written, else
// the state folder; both end with "/".
std::string ChooseDumpFolder(const std::string& programFolder, bool programFolderWritable,
                             const std::string& stateFolder);

// Appends pattern with %Y %m %d %H %M %S replaced from t ("%%" is "%";
// other characters stay as they are).
void ExpandDumpName(const char* pattern, const LocalTime& t, FixedText& out);

// Appends format with its "%s" replaced by text and its "%d" by number.
void FormatCrashText(const char* format, const char* text, long number, FixedText& out);

} // namespace crashdump
} // namespace kestrune
