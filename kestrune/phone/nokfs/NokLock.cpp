// The lock file the service keeps on each phone: an empty "kestrune.lck",
// written at every connect and on every LockRefresh tick. Nothing reads it;
// neither the folder nor a failed write is a concern of the program.
#include <vector>

#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

void CNokFileSystem::WriteLockFile(FSHANDLE handle, const std::string& folder) const {
    void* data = api_->CONAAllocFileDataMemory(0);
    if (data == nullptr) {
        return;
    }
    std::vector<char> name(kLockFileName,
                           kLockFileName + std::char_traits<char>::length(kLockFileName) + 1);
    ConaFileInfo info;
    info.name = name.data();
    info.size = 0;
    api_->CONAWriteFile(handle, &info, data, folder);
    api_->CONAFreeFileDataMemory(data);
}

void CNokFileSystem::RefreshLock() {
    if (!connected_.load()) {
        return;
    }
    CNokFsSession session(*this);
    if (!session.IsOpen()) {
        return;
    }
    const std::string lockRoot = GetLockRoot();
    if (lockRoot.empty()) {
        return; // no drive map yet: no drive to hold the file
    }
    const std::string folder =
        lockRoot + "\\" + (lockRoot == "\\\\C:" ? kLockFolderOnC : kLockFolder);
    WriteLockFile(session.Handle(), folder);
}

} // namespace kestrune
