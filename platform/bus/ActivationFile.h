#pragma once
// Bus-activation entries: a ".service" file per bus name in the folder the
// session bus reads them from, so that the bus starts the serving program
// when a client asks for its name. Writing one is what registering a local
// server does here; removing it is unregistering.
//
// The folder is $XDG_DATA_HOME/dbus-1/services (~/.local/share/...), or
// R/data/dbus-1/services when KESTRUNE_ROOT=R is set; a bus for such a
// root must be told to read that folder (the test bus is).
#include <string>
#include <vector>

#include "platform/win/HResult.h"

namespace kestrune::bus {

std::string ActivationServicesDir();

// Full path of the ".service" file for a bus name.
std::string ActivationFilePath(const std::string& busName);

// Quotes one word of an Exec line so that the bus's parser gives it back
// unchanged (blanks, quotes, backslashes, "$" and "%" included).
std::string QuoteExecWord(const std::string& word);

// Writes the file for busName that runs program with args. The file is
// written whole (temporary file, then rename). S_OK, E_INVALIDARG for a
// name or program the file cannot hold, or the file error as an HRESULT.
HRESULT WriteActivationFile(const std::string& busName, const std::string& program,
                            const std::vector<std::string>& args);

// Removes the file; S_OK also when there was none.
HRESULT RemoveActivationFile(const std::string& busName);

// The full path of the running program (for the Exec line).
std::string CurrentProgramPath();

} // namespace kestrune::bus
