#pragma once
// An upload put off because the same file was sent moments ago, or until
// the next try of one that did not arrive: the file stays marked as
// changed, and this command sends it once the pause is over, so the last
// save always reaches the phone. Not done while the pause lasts; the request
// thread tries it again between requests. The file is found where it is
// when the upload runs (CNokDeferredUploads follows renames); one whose
// content went up meanwhile is not sent again.
#include <cstdint>

#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CNokFileSystem;

class CDeferredUploadCommand : public IFileCommand {
public:
    // id: the upload in fs's deferred uploads.
    CDeferredUploadCommand(CNokFileSystem& fs, std::uint64_t id);

    const char* GetClassName() const override { return "CDeferredUploadCommand"; }
    BOOL Execute() override;

private:
    CNokFileSystem& fs_;
    std::uint64_t id_;
};

} // namespace kestrune
