#pragma once
// The names an open phone folder listing still holds. Folder deletes and
// tree copies take the whole listing first, so that their own changes do
// not run while the phone enumerates the folder.
#include <string>
#include <vector>

#include "platform/conapi/ConaApi.h"

namespace kestrune {

// The names of the listing's folders; each record goes back to the API as
// soon as its name is copied.
std::vector<std::string> NextFolderNames(ConaApi& api, FINDHANDLE find);

// The names of the listing's files, the same way.
std::vector<std::string> NextFileNames(ConaApi& api, FINDHANDLE find);

} // namespace kestrune
