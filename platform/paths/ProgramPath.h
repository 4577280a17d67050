#pragma once
// Where the running program lives (/proc/self/exe).
#include <string>

namespace kestrune::paths {

// The program's file; empty when it cannot be read.
std::string ProgramFile();

// The program's folder, without a trailing "/" ("/" for a program at the
// root); "." when the program's file cannot be read.
std::string ProgramDir();

// The program's folder with a trailing "/"; empty when the program's file
// cannot be read.
std::string ProgramFolderWithSlash();

} // namespace kestrune::paths
