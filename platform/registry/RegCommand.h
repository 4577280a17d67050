#pragma once
// The kestrune-reg command line:
//   kestrune-reg add KEY NAME TYPE DATA
//   kestrune-reg query KEY [NAME]
//   kestrune-reg delete KEY [NAME]
// KEY begins with HKCU\ or HKLM\ (or HKEY_CURRENT_USER\, HKEY_LOCAL_MACHINE\);
// TYPE is REG_DWORD, REG_QWORD, REG_SZ or REG_BINARY; DWORD and QWORD data in
// decimal or 0x-hex, binary data as hex digits. query prints one line per
// value, NAME<TAB>TYPE<TAB>DATA (numbers as 0x-hex, binary as lower-case hex,
// control characters of names and texts as \n, \r, \t or \xHH).
//   kestrune-reg --help     the usage, exit 0
#include <ostream>
#include <string>
#include <vector>

namespace kestrune {

// Runs one command (args without the program name). Returns the exit code:
// 0 on success, 1 when the registry refuses (one line on err naming the Win32
// error), 2 for a malformed command line.
int RunRegCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kestrune
