// kestrune-machine: writes (or removes) what an installation puts into the
// machine hive; `cmake --install` runs it, as root.
//
//   kestrune-machine install [--hive-dir DIR] [PROGRAM-FOLDER]
//   kestrune-machine remove [--hive-dir DIR]
#include "kestrune/app/machine/MachineRegistration.h"
#include "platform/paths/InstallLayout.h"
#include "platform/paths/Locations.h"
#include "platform/paths/ProgramPath.h"

#include <iostream>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

// Options must follow the command, and --hive-dir may come only directly after it.
constexpr const char* kUsage = "usage: kestrune-machine install [--hive-dir DIR] [PROGRAM-FOLDER]\n"
                               "       kestrune-machine remove [--hive-dir DIR]\n";

constexpr const char* kHelpDetails =
    "\n"
    "Writes what an installation puts into the machine hive (/etc/kestrune, or\n"
    "$KESTRUNE_ROOT/machine): the entries of the driver services kestrunefsd\n"
    "and kestrunefd, naming the programs in PROGRAM-FOLDER (this program's own\n"
    "folder when not given), and the machine-wide part of the shell extensions\n"
    "in the modules' folder; remove takes them out again. Run as root, it also\n"
    "hands the machine folder to root alone (folder 0755, hive 0644).\n"
    "\n"
    "  --hive-dir DIR  write the hive in DIR instead (a staging folder)\n"
    "\n"
    "Exit 0 when done, 1 when it could not be done, 2 for a wrong command line,\n"
    "3 when this user cannot write the machine hive (nothing was written).\n";

// Returns 2, the exit code the help gives for a wrong command line.
int Usage(const std::string& what) {
    std::cerr << "kestrune-machine: " << what << '\n' << kUsage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the sole argument; "--help install" is reported as an unknown
    // option.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage << kHelpDetails;
        return 0;
    }
    if (args.empty())
        return Usage("no command given");
    const std::string command = args.front();
    if (command != "install" && command != "remove")
        return Usage((command.rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") +
                     command + "'");
    args.erase(args.begin());
    // NameMachineDir has to run before the install or remove calls read the machine folder, so
    // that the staging folder is used. A relative path such as "relative" exits with 2.
    if (args.size() >= 1 && args[0] == "--hive-dir") {
        if (args.size() < 2 || args[1].empty() || args[1][0] != '/')
            return Usage("--hive-dir needs an absolute folder");
        paths::NameMachineDir(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    std::string programs = paths::ProgramDir();
    // Only install takes a folder argument; without one, this program's own folder is used.
    if (command == "install" && args.size() == 1) {
        programs = args[0];
        args.clear();
        if (programs.empty() || programs[0] != '/')
            return Usage("the program folder must be an absolute path");
    }
    // Any leftover argument is rejected: "remove /usr/bin" gives "unexpected '/usr/bin'".
    if (!args.empty())
        return Usage("unexpected '" + args[0] + "'");
    const std::string modules = paths::ModuleDir();
    return command == "install" ? machine::InstallMachine(programs, modules, std::cout, std::cerr)
                                : machine::RemoveMachine(modules, std::cout, std::cerr);
}
