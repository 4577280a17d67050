#pragma once
// A phone folder with everything below it, listed whole before anything in
// it is deleted or copied: a listing that breaks off anywhere in the tree
// leads to no delete and no copy, and what it lacks is never taken for
// absent.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/phone/nokfs/NokFolderNames.h"
#include "platform/conapi/ConaApi.h"

namespace kestrune {

class CNokFileSystem;
class CFileObjectsMap;

struct NokTreeListing {
    std::vector<NokListedFile> files;
    std::vector<std::pair<std::string, NokTreeListing>> folders; // name, what it holds
};

// Where a tree's listing failed: the phone folder, the API's answer, and
// whether its listing had begun there (false: CONAFindBegin failed).
struct NokTreeBreak {
    std::string folder;
    std::uint32_t result = 0;
    bool begun = false;
};

class CNokMoveJournal;

// What a tree copy made on the phone, so that a copy that did not arrive
// whole can be taken back, and the first item that did not arrive. With a
// journal, each item is noted there before it is made.
struct NokTreeCopyMade {
    std::vector<std::pair<std::string, std::string>> files;   // phone folder, name
    std::vector<std::pair<std::string, std::string>> folders; // parent, name, as made
    std::string missing;
    CNokMoveJournal* journal = nullptr;
};

// Lists the phone folder and every folder below it (find options as the
// caller's API calls want them). False, with *broken said, when any listing
// could not begin or did not end with the API's "all listed".
bool ListPhoneTree(ConaApi& api, FSHANDLE handle, std::uint32_t options, const std::string& folder,
                   NokTreeListing* tree, NokTreeBreak* broken);

// Deletes the phone folder parent\name with what is in it: an empty one at
// once, else once the whole tree was listed; the connectivity result of the
// folder's own delete. A listing that broke off anywhere deletes nothing
// (its failure is the result, never one that reads "gone"). With
// onlyKnown, a tree holding anything that is not the drive's to delete (new
// phone items, excluded ones; known is the folder's map in the mirror tree)
// is left as it is and the result is ECONA_FOLDER_NOT_EMPTY. A file or folder the phone refuses
// to delete ends the delete with its result; *began (when given) then says
// whether anything was deleted before.
std::uint32_t DeletePhoneTree(CNokFileSystem& fs, FSHANDLE handle, const std::string& parent,
                              const std::string& name, const CFileObjectsMap* known, bool onlyKnown,
                              bool* began = nullptr);

// Whether a result says the item is not there (any more).
bool IsPhoneItemGone(std::uint32_t result);

} // namespace kestrune
