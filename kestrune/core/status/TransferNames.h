#pragma once
// Names of the files a copy writes before they are complete: the engine's
// own (a download's partial copy in the drive's folder, an upload's copy or
// a replaced file's old copy on the phone) and those of the connectivity
// module. Such a file is never taken for a user's file in either direction,
// and one that a copy broken off by the end of the process left behind is
// removed.
//
// The engine's names have a fixed length far below the 255-byte limit of a
// name, whatever the length of the file's own name, so a copy of a file
// with a name of any length has room for its temporary name.
#include <string>
#include <string_view>

#include "platform/fsd/FsdServiceFolder.h"

namespace kestrune {

// The start of every temporary name of the engine's.
constexpr std::string_view kTransferNamePrefix = ".kestrune-part-";

// The folder, in each phone's folder on the drive, that downloads are
// written in until complete; the drive never shows it.
constexpr std::string_view kTransferFolderName = fsd::FSD_SERVICE_FOLDER_NAME;

// A new temporary name: kTransferNamePrefix and 16 hexadecimal digits made
// of the process id and a counter, so that no two copies of one run and no
// two processes running at the same time share one.
std::string NewTransferName();

// The start of the name a phone file is kept under while a new copy takes
// its name (a replace): until the new copy is in place, that is the only
// copy of the file's old content.
constexpr std::string_view kAsideNamePrefix = ".kestrune-side-";

// A new name to keep the phone's file name under during a replace: the
// prefix, 8 hexadecimal digits of a hash of name (so that a listing can
// tell whose copy it is) and 8 of a counter; as long as a transfer name.
std::string NewAsideName(std::string_view name);

// Whether aside is an aside name (NewAsideName's form); with name, one
// made for name.
bool IsAsideName(std::string_view aside);
bool IsAsideNameOf(std::string_view aside, std::string_view name);

// Whether name (one path component) is a temporary name of the engine's
// (also the older form "." + file name + ".kestrune-part", and aside
// names) or of the connectivity module's.
bool IsTransferName(std::string_view name);

} // namespace kestrune
