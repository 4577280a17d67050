#pragma once
// A folder of a phone whose drive side changed while nothing took the
// drive's operations to the phone (a new item, an edit of a file in step),
// found by the search when the phone came (CNokFileSystem::FindWaitingUploads):
// synchronised by the folder sync a listing runs, alone (not the folders
// below it), when the request thread gets to it between requests. Not when
// the phone went away meanwhile (the search runs again when it is back), nor
// when the folder holds no such change any more: a listing took it
// meanwhile, or it was the engine's own work caught half done by the search
// (a folder made before its record was written).
#include <string>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CNokFileSystem;

class CChangedFolderCommand : public IFileCommand {
public:
    // path: the folder inside fs's file system ("\Phone memory\Docs").
    CChangedFolderCommand(CNokFileSystem& fs, std::string path);

    const char* GetClassName() const override { return "CChangedFolderCommand"; }
    BOOL Execute() override;

private:
    CNokFileSystem& fs_;
    std::string path_;
};

} // namespace kestrune
