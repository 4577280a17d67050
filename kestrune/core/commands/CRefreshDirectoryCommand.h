#pragma once
// Synchronises one folder of a phone (with its sub-folders), or the whole
// drive, when the request thread gets to it. Always done after one run.
#include <string>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CFileObject;
class CFileSystemMap;
class IDriveEngine;

class CRefreshDirectoryCommand : public IFileCommand {
public:
    enum Mode : std::uint32_t { OneFolder = 0, WholeDrive = 1 };

    // The whole drive, with title on its progress dialog.
    CRefreshDirectoryCommand(IDriveEngine* driver, const std::string& title);
    // One folder of the phone whose tree is map.
    CRefreshDirectoryCommand(CFileObject* folder, IDriveEngine* driver, CFileSystemMap* map);

    const char* GetClassName() const override { return "CRefreshDirectoryCommand"; }
    BOOL Execute() override;

    Mode GetMode() const { return mode_; }
    const std::string& GetTitle() const { return title_; }
    // The folder's path below the drive root ("\P\C:\Album"), and its path
    // inside the phone ("\C:\Album"); both empty for the whole drive.
    std::string GetPath() const override { return drivePath_; }
    std::string GetSecondPath() const override { return path_; }

private:
    std::string drivePath_;
    std::string path_;
    IDriveEngine* driver_ = nullptr;
    CFileSystemMap* map_ = nullptr;
    Mode mode_ = OneFolder;
    std::string title_;
};

} // namespace kestrune
