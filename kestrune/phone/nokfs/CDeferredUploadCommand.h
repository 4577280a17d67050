#pragma once
// An upload put off because the same file was sent moments ago: the file
// stays marked as changed, and this command sends it once the pause is over,
// so the last save always reaches the phone. Not done while the pause lasts;
// the request thread tries it again between requests.
#include <cstdint>
#include <string>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CNokFileSystem;

class CDeferredUploadCommand : public IFileCommand {
public:
    // path: the file's path inside fs; due: seconds since 1970 (fs's clock)
    // from which the upload may run.
    CDeferredUploadCommand(CNokFileSystem& fs, const std::string& path,
                           const std::string& localPath, std::int64_t due);

    const char* GetClassName() const override { return "CDeferredUploadCommand"; }
    BOOL Execute() override;

private:
    CNokFileSystem& fs_;
    std::string path_;
    std::string localPath_;
    std::int64_t due_;
};

} // namespace kestrune
