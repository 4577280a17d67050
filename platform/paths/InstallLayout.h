#pragma once
// Where the files that come with the programs lie. The build tree keeps them
// all in the programs' folder; an installation puts the programs in
// <prefix>/bin, the shared modules they load (the shell extensions, the feed
// component, the phone simulator) in <prefix>/lib/kestrune and the modules'
// data in <prefix>/share/kestrune, as the build was configured. Each is found
// from the place of the running program or module, so an installation runs
// wherever it was put.
#include <string>

namespace kestrune::paths {

// The folder of the shared modules of the running program (ModuleDirOf its
// folder).
std::string ModuleDir();

// The modules' folder of an installation when it lies beside programFolder
// as the installation lays it out, else programFolder itself.
std::string ModuleDirOf(const std::string& programFolder);

// The data folder of an installation when it lies beside moduleFolder as the
// installation lays it out, else moduleFolder itself.
std::string ModuleDataDirOf(const std::string& moduleFolder);

} // namespace kestrune::paths
