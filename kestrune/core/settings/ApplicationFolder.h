#pragma once
// The folder of the running program, and where it keeps logs and crash dumps.
#include <string>

namespace kestrune {

// The folder of the running executable with its trailing "/", taken from
// /proc/self/exe; empty when it cannot be read.
std::string ExecutableFolder();

// The program folder as the settings store recorded it when it was built
// (empty before that).
std::string ApplicationFolder();
void SetApplicationFolder(const std::string& folder);

// Where logs and crash dumps go, with a trailing "/": programFolder when this
// process may write there, else the state folder (created when missing).
std::string LogAndDumpFolder(const std::string& programFolder);
inline std::string LogAndDumpFolder() {
    return LogAndDumpFolder(ApplicationFolder().empty() ? ExecutableFolder() : ApplicationFolder());
}

} // namespace kestrune
