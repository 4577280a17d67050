#pragma once
// How the phone vendor's connection manager is started. StartConnectionManager
// itself is declared with the phone file system (CNokFileSystem.h).
#include <functional>
#include <string>
#include <vector>

namespace kestrune {

// The value naming the connection manager program, beside the connectivity
// module's under "Software\Kestrune\platform" (HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE).
constexpr const char* kConnectionManagerValue = "ConnectionManager";

// The program and its arguments (argv[0] first) that StartConnectionManager
// runs: the configured program alone, else kestrune-phone from the program
// folder with "list".
std::vector<std::string> ConnectionManagerCommand();

// Replaces the start of the program (tests record instead); an empty
// function restores the default, a start without a shell with the
// output thrown away, the child collected when it ends.
using ConnectionManagerLauncher = std::function<bool(const std::vector<std::string>& argv)>;
void SetConnectionManagerLauncher(ConnectionManagerLauncher launcher);

} // namespace kestrune
