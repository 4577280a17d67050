#pragma once
// What an open phone folder listing still holds. Folder deletes and tree
// copies take the whole listing first, so that their own changes do not run
// while the phone enumerates the folder. Only the API's "all listed" ends a
// listing: one that fails before is cut short, and what it lacks is never
// taken for absent (nothing is deleted or copied on its word).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/conapi/ConaApi.h"

namespace kestrune {

struct NokListedFile {
    std::string name;
    std::uint32_t size = 0;
};

struct NokFolderContent {
    std::vector<std::string> folders;
    std::vector<NokListedFile> files;
    // The result that ended the listing: ECONA_ALL_LISTED when all came.
    std::uint32_t end = 0;

    bool Whole() const;
};

// Reads the rest of the listing: its folders, then its files; each record
// goes back to the API as soon as its name is copied. A failure stops the
// reading there.
NokFolderContent ReadFolderContent(ConaApi& api, FINDHANDLE find);

} // namespace kestrune
