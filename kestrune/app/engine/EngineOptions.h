#pragma once
// The command line of kestrune-engine, the engine run without the tray for
// one drive:
//   kestrune-engine --drive X
//       a letter of the drive-letter table; its engine view is the backing
//       folder, its user view the mount point the filter serves;
//   kestrune-engine --backing DIR --mount DIR [--letter X]
//       a backing folder and a mount point given directly; the letter (the
//       first free one from K: when not given) is defined over the backing
//       folder for the run and removed again afterwards;
//   ... --serial SERIAL [--name NAME]
//       only the phone SERIAL, served at once under the folder NAME (by
//       default "Phone") without the device manager; otherwise every phone
//       the device manager lists;
//   ... --module PATH
//       the connectivity module (by default the configured one, or the
//       simulator among the program's modules for --serial).
#include <optional>
#include <string>
#include <vector>

namespace kestrune::engine {

struct EngineOptions {
    char letter = 0;            // upper case; 0: choose one
    std::string backing;        // engine view
    std::string mount;          // user view
    bool defineLetter = false;  // the run defines the letter (and removes it)
    std::string serial;         // one phone only; empty: every phone
    std::string name = "Phone"; // that phone's folder on the drive
    std::string module;         // connectivity module; empty: the default
};

// Parses the arguments after the program name. nullopt with error set for a
// command line it cannot use.
std::optional<EngineOptions> ParseEngineOptions(const std::vector<std::string>& args,
                                                std::string* error);

// Fills in backing and mount from the drive-letter table (--drive), or
// chooses a free letter (--backing/--mount without --letter). False with
// error set when the letter is not defined, has no filter in front of it,
// or is taken by something else.
bool ResolveDrive(EngineOptions& options, std::string* error);

const char* EngineUsage();

} // namespace kestrune::engine
