#pragma once
// Where the system keeps its state. Everything lives under the XDG folders,
// or under one folder when KESTRUNE_ROOT is set (tests, CI and the demo set
// it so that runs never collide).
#include <string>

namespace kestrune::paths {

std::string ConfigDir();  // HKCU hive and feed key
std::string MachineDir(); // HKLM hive (machine defaults)
std::string StateDir();   // logs and crash dumps where the program folder is not writable
std::string DataDir();    // simulated phones, drive images
std::string RuntimeDir(); // sockets, locks, drive-letter table, backing mounts
std::string DrivesDir();  // drive mount points: DrivesDir()/<letter>

// Makes MachineDir() the given folder for the rest of the process and the
// modules it loads (a tool that writes an installation's machine folder
// names it; the environment variable KESTRUNE_MACHINE_DIR carries it). A
// process whose machine folder was named trusts its own files there
// (TrustedPath.h), as it does with KESTRUNE_ROOT.
void NameMachineDir(const std::string& dir);
bool MachineDirNamed();

// Creates dir and its missing parents; new folders get the given mode.
// Returns false (errno set) when that fails.
bool EnsureDir(const std::string& dir, unsigned mode = 0700);

} // namespace kestrune::paths
