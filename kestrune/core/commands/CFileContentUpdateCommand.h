#pragma once
// Sends a file's content to the phone later, when the request thread gets
// to it (a file restored on the phone gets its content this way). Done after
// one run, whatever the upload met.
#include <string>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class IFileSystem;

class CFileContentUpdateCommand : public IFileCommand {
public:
    // path: the file's path inside fs.
    CFileContentUpdateCommand(const std::string& path, IFileSystem* fs);

    const char* GetClassName() const override { return "CFileContentUpdateCommand"; }
    // Uploads the file when the phone's mirror tree knows it.
    BOOL Execute() override;
    // The file's path inside the phone.
    std::string GetPath() const override { return path_; }

private:
    std::string path_;
    IFileSystem* fileSystem_ = nullptr;
};

} // namespace kestrune
