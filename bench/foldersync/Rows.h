#pragma once
// The rows of the drive bench, each measured against its baseline in the
// same run. Every row works below its own folder of base (its own
// KESTRUNE_ROOT) and removes what it made.
#include <string>
#include <vector>

#include "bench/foldersync/BenchSupport.h"

namespace kestrune::bench {

// First sync of a phone folder of 1,000 files (100 MB) into the drive
// against cp -r; re-list of an unchanged 10,000-file folder against ls -l.
// The engine runs in this process over the simulated phone, as the request
// thread runs it, on the engine's view of the drive.
std::vector<Row> EngineRows(const std::string& base, int runs);

// Through a real mount (kestrunefsd in front of a backing folder, the
// program kestrune-engine serving a simulated phone): ls -l of an
// up-to-date 10,000-file folder and cat of a 100 MB file against the same
// on the backing folder; 50 small files copied into a phone folder against
// the same copy into the backing folder.
std::vector<Row> MountRows(const std::string& base, int runs);

// The program kestrune started until the drive it finds serves the phone's
// folder (no baseline).
std::vector<Row> StartupRows(const std::string& base, int runs);

} // namespace kestrune::bench
