#pragma once
// Whether a file whose content a program obeys or runs (the machine hive,
// a program or module it names) can be changed by no one but those the
// program trusts: root, and where KESTRUNE_ROOT is set (a set-up of the
// user's own) or the machine folder was named by the program itself, the
// user running the program as well. Anyone else able to change such a file
// could make the program run code of theirs as the user.
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::paths {

// The owners whose files and folders are trusted.
std::vector<uid_t> TrustedOwners();

// True when path and every folder on the way to it belong to a trusted
// owner and none of them can be written by its group or by others. A folder
// others may write is accepted only with the sticky bit set, where they
// cannot remove or rename what is not theirs, and only when the next part of
// the path exists. Symbolic links on the way are followed and their targets
// checked the same way. A part of the path that does not exist counts as
// trusted when the folder it would be made in is. problem, when given,
// receives what is wrong ("/etc/kestrune/hklm.db can be written by its group
// and by others (mode 0666)", "/opt/x belongs to user 1001").
bool IsTrustedPath(const std::string& path, std::string* problem = nullptr);
bool IsTrustedPath(const std::string& path, const std::vector<uid_t>& owners, std::string* problem);

// Writes "<program>: text" on the error output, each text once per process.
void SayOnce(const std::string& text);

} // namespace kestrune::paths
