#pragma once
// The kestrunempipe program after its crash-dump handler: the local server
// of the mail feed. "RegServer" and "UnregServer" (after "-" or "/", any
// case) write or remove its bus-activation entry and registry keys and end.
// Any other start serves org.kestrune.MailSyncService on the session bus
// (the bus starts it with "-Embedding" when kestrune asks for the class),
// runs the service manager and its sync services for its clients, shows the
// Sync Monitor on LaunchMonitor where a display is available, and ends 5 s
// after its last client has gone (a start nobody connects to ends the same
// way).
//
// It reads and writes drive folders through the drive's user view (the
// mount), so that kestrune sees every file the feed makes.
#include "platform/win/HResult.h"

#include <string>
#include <vector>

namespace kestrune::mpipe {

enum class RegistrationWord { None, RegServer, UnregServer };

// The first word after a "-" or "/" that is "RegServer" or "UnregServer",
// in any case.
RegistrationWord ScanRegistrationWord(const std::vector<std::string>& args);

// Where the Sync Monitor's list is written after every fill, one service a
// line ("folder<TAB>type<TAB>next sync<TAB>state"), when the environment
// names a file: for tests and demonstrations, which cannot look at the
// window of another process.
inline constexpr char kMonitorListFileVariable[] = "KESTRUNE_SYNC_MONITOR_LIST";

// The image feed's question before each pass: S_OK when kestrune reports a
// connected phone. Only a running kestrune is asked; a background pass never
// starts it.
HRESULT AskKestruneForPhone();

// The Sync Monitor's "Sync Drive...": kestrune (started by the bus when it
// does not run) is asked for a drive-wide sync; returns once it answered.
void SyncKestruneDrive();

// The command line's usage text.
const char* KestrunempipeUsage();

// The process's exit code. "--help" prints the usage (exit 0); a command
// line that is neither empty, "-Embedding" nor a registration prints it on
// the error output and ends with 2, serving nothing.
int RunKestrunempipe(int argc, char** argv);

} // namespace kestrune::mpipe
