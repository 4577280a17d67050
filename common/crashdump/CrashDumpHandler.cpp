/*
 * Crash-dump handling built so the crash path needs no allocation. Install-time code picks the
 * dump folder, copies the message texts into fixed buffers and records local-time offsets, and
 * only then hooks CrashDumpFilter. At a crash the filter builds the dump path and the message in
 * static buffers and writes the minidump to a file that only the user may read. It shows the
 * message whether or not the dump was written. Until ConfigureCrashDump sets a program, the filter
 * passes every crash on.
 */
#include "common/crashdump/CrashDumpHandler.h"

#include "platform/crashdump/CrashBox.h"
#include "platform/crashdump/MinidumpWriter.h"
#include "platform/paths/Locations.h"
#include "platform/paths/ProgramPath.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace crashdump {

namespace {

// Everything the filter needs, prepared ahead: the filter itself may not
// allocate.
struct State {
    // Null until configured; the filter then leaves the crash to the system.
    const CrashDumpProgram* program = nullptr;
    // The program's caption and success text, loaded from its string table
    // ahead of a crash.
    char caption[256] = {};
    char successText[2048] = {};
    // Ends with "/" or is empty, so the expanded dump name can be appended directly.
    char folder[PATH_MAX] = {};
    std::time_t (*clock)() = nullptr;
    void (*box)(const char*, const char*, UINT) = nullptr;
    // Filled at configuration; the filter only looks offsets up in it.
    LocalTimeTable localTime;
};
State g_state;

// Static, so the filter builds the path and the message without allocating; the 64 bytes beyond
// PATH_MAX leave room for the expanded name after the folder.
char g_path[PATH_MAX + 64];
char g_text[PATH_MAX + 1024];

// How long after installation the recorded local-time offsets reach.
constexpr std::time_t kLocalTimeSpan = 3 * 366 * 86400;

std::time_t Now() {
    // A clock passed in the setup, as tests do, takes the place of the real time.
    if (g_state.clock != nullptr)
        return g_state.clock();
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

// The Win32 error of a failed create: a missing folder is "path not
// found", as the system reports it there.
DWORD CreateError(int err) {
    // Every other errno goes through the general mapping.
    return err == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
}

} // namespace

void ConfigureCrashDump(const CrashDumpSetup& setup) {
    g_state.program = setup.program;
    const std::string caption = setup.program ? CrashDumpCaption(*setup.program) : std::string();
    const std::string text = setup.program ? CrashDumpSuccessText(*setup.program) : std::string();
    CopyText(g_state.caption, sizeof g_state.caption, caption.c_str());
    CopyText(g_state.successText, sizeof g_state.successText, text.c_str());
    CopyText(g_state.folder, sizeof g_state.folder, setup.folder.c_str());
    g_state.clock = setup.clock;
    g_state.box = setup.box;
    const std::time_t now = Now();
    // The table starts one day before configuration and reaches kLocalTimeSpan from that start.
    g_state.localTime.Build(now - 86400, kLocalTimeSpan);
}

std::string ChooseDumpFolder(const std::string& programFolder, bool programFolderWritable,
                             const std::string& stateFolder) {
    auto withSlash = [](std::string f) {
        // An empty folder stays empty, which means the current directory; "a/b" becomes "a/b/",
        // and "a/b/" is kept as it is.
        if (!f.empty() && f.back() != '/')
            f += '/';
        return f;
    };
    return programFolderWritable ? withSlash(programFolder) : withSlash(stateFolder);
}

void ExpandDumpName(const char* pattern, const LocalTime& t, FixedText& out) {
    for (const char* p = pattern; *p != '\0'; ++p) {
        // A "%" that ends the pattern is copied as it is, so "x%" gives "x%".
        if (*p != '%' || p[1] == '\0') {
            out.AppendChar(*p);
            continue;
        }
        ++p;
        switch (*p) {
        case 'Y':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.year), 4);
            break;
        case 'm':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.month), 2);
            break;
        case 'd':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.day), 2);
            break;
        case 'H':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.hour), 2);
            break;
        case 'M':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.minute), 2);
            break;
        case 'S':
            out.AppendUnsigned(static_cast<std::uint64_t>(t.second), 2);
            break;
        case '%':
            out.AppendChar('%');
            break;
        default:
            // An unknown letter is kept with its "%", so "%q" stays "%q".
            out.AppendChar('%').AppendChar(*p);
            break;
        }
    }
}

void FormatCrashText(const char* format, const char* text, long number, FixedText& out) {
    for (const char* p = format; *p != '\0'; ++p) {
        // Only these three pairs are replaced and any other "%" is copied; a final "%" sees p[1]
        // as the terminator and matches none of them.
        if (p[0] == '%' && p[1] == 's') {
            out.Append(text);
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            out.AppendSigned(number);
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out.AppendChar('%');
            ++p;
        } else {
            out.AppendChar(*p);
        }
    }
}

} // namespace crashdump

using namespace crashdump;

void InstallCrashDumpHandler(const CrashDumpProgram& program) {
    const std::string exeFolder = paths::ProgramFolderWithSlash();
    // An empty program folder counts as not writable, so the state folder is still created even
    // though the dump folder then stays empty.
    const bool writable = !exeFolder.empty() && access(exeFolder.c_str(), W_OK) == 0;
    std::string stateFolder;
    if (!writable) {
        stateFolder = paths::StateDir();
        // Created now, so that creating the dump file inside it can succeed at crash time.
        paths::EnsureDir(stateFolder);
    }
    CrashDumpSetup setup;
    setup.program = &program;
    setup.folder =
        exeFolder.empty() ? std::string() : ChooseDumpFolder(exeFolder, writable, stateFolder);
    ConfigureCrashDump(setup);
    // The message helper is prepared now, from beside the executable, so the filter only has to
    // use it.
    PrepareCrashBox((exeFolder + kCrashBoxProgram).c_str());
    // Hooked last, once the state the filter reads is complete.
    SetUnhandledExceptionFilter(CrashDumpFilter);
}

LONG CrashDumpFilter(EXCEPTION_POINTERS* pointers) {
    const State& s = g_state;
    if (s.program == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;

    FixedText path(g_path, sizeof g_path);
    path.Append(s.folder);
    // The local time of the crash comes from the prepared table; a path that does not fit marks
    // the buffer as truncated.
    ExpandDumpName(s.program->dumpNamePattern, s.localTime.ToLocal(Now()), path);

    FixedText text(g_text, sizeof g_text);
    // Stays EXCEPTION_CONTINUE_SEARCH unless the dump is written, so after any failure the
    // system's own handling follows.
    LONG result = EXCEPTION_CONTINUE_SEARCH;
    // The dump holds memory of the process (passwords among it): only the
    // user may read it. An existing file of the same name is replaced.
    const int fd = path.truncated() ? -1
                                    : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                           S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // A path too long for the buffer is never opened and is reported as
        // ERROR_FILENAME_EXCED_RANGE; otherwise the open error is mapped, with ENOENT becoming
        // ERROR_PATH_NOT_FOUND.
        const DWORD error = path.truncated() ? ERROR_FILENAME_EXCED_RANGE : CreateError(errno);
        FormatCrashText(kDumpSaveFailedText, path.c_str(), static_cast<long>(error), text);
    } else {
        // The mode given to open applies only to a new file and is reduced by the umask; this sets
        // 0600 on a replaced file too.
        fchmod(fd, S_IRUSR | S_IWUSR);
        // The exception belongs to the thread running the filter; FALSE marks the pointers as
        // belonging to this process.
        MINIDUMP_EXCEPTION_INFORMATION exception{static_cast<DWORD>(CurrentThreadId()), pointers,
                                                 FALSE};
        int err = 0;
        if (MiniDumpWriteDump(fd, MiniDumpNormal, &exception, &err)) {
            // The success text gets the path for "%s"; a "%d" in it, if any, becomes 0.
            FormatCrashText(s.successText, path.c_str(), 0, text);
            result = EXCEPTION_EXECUTE_HANDLER;
        } else {
            FormatCrashText(kDumpSaveFailedText, path.c_str(),
                            static_cast<long>(Win32ErrorFromErrno(err)), text);
        }
        close(fd);
    }
    // The message is shown in every outcome, through the setup's box when one is given, otherwise
    // through the prepared helper.
    if (s.box != nullptr)
        s.box(text.c_str(), s.caption, MB_SYSTEMMODAL | MB_ICONERROR);
    else
        ShowCrashBox(text.c_str(), s.caption, MB_SYSTEMMODAL | MB_ICONERROR);
    return result;
}

} // namespace kestrune
