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

// Creates dir and its missing parents; new folders get the given mode.
// Returns false (errno set) when that fails.
bool EnsureDir(const std::string& dir, unsigned mode = 0700);

} // namespace kestrune::paths
