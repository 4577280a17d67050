#pragma once
// kestrune-phone: creates and drives simulated phones under
// DataDir()/phones. It also stands in for the phone vendor's connection
// manager, whose start shows the phones (a "list" without a window).
//
//   create SERIAL --name NAME [--model MODEL] [--drive NAME LABEL SIZE]...
//   attach SERIAL | detach SERIAL
//   list
//   fault SERIAL|--global RULE...      (one rule per argument)
//   clear-faults SERIAL|--global
//   --help                             the usage and the fault rules, exit 0
#include <ostream>
#include <string>
#include <vector>

namespace kestrune::conasim {

// Runs one command (args without the program name); returns the exit code.
int RunPhoneCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "123", "64K", "10M", "2G" (powers of 1024) to bytes; false when not a size.
bool ParseSize(const std::string& text, std::uint64_t* bytes);

} // namespace kestrune::conasim
