#pragma once
// What an installation writes into the machine hive, once, as root: the
// entries of the two driver services, naming the installed programs, and
// the shell extensions' machine-wide part (DllInstall "machine" of each
// library: the approved list, the overlay identifiers). Every program a
// user runs afterwards only reads them; each user's own registration
// writes that user's files alone.
#include <ostream>
#include <string>

namespace kestrune::machine {

// The extension libraries whose machine part is written, in this order.
inline constexpr const char* kExtensionLibraries[] = {"kestrunefoldericon.so", "kestrunemenu.so",
                                                      "kestruneprop.so"};

// Results of InstallMachine and RemoveMachine.
inline constexpr int kMachineDone = 0;
inline constexpr int kMachineFailed = 1;
inline constexpr int kMachineNotWritable = 3; // the hive cannot be written by this user

// Gives the machine folder to root alone where it is root's to give: made
// by root (or by a user who has since been given it by the old way of
// registering), it is handed to root, its mode 0755 and the hive's 0644, so
// that no one else can write them. Does nothing unless run as root.
void CloseMachineFolder(std::ostream& err);

// Writes the services' entries (programFolder/<service>, replacing older
// entries) and the machine part of the libraries in moduleFolder.
int InstallMachine(const std::string& programFolder, const std::string& moduleFolder,
                   std::ostream& out, std::ostream& err);

// Removes what InstallMachine wrote.
int RemoveMachine(const std::string& moduleFolder, std::ostream& out, std::ostream& err);

} // namespace kestrune::machine
