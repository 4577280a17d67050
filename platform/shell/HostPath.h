#pragma once
// The paths a host of the shell extensions is given (a command line's
// argument, the file a file manager shows) in the form the extensions take.
#include <string>

namespace kestrune::shell {

// The local path of a path: one below a drive's mount point becomes its
// Windows form ("X:\..."); every other form is kept.
std::string LocalPathOfArgument(const std::string& argument);

} // namespace kestrune::shell
