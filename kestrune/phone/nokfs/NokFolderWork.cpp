// One open file system and one pause of the driver for all the phone calls
// and copies of a folder's work on one thread.
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

// Nested calls on one thread share one FolderWork by counting depth: the first call resets it and
// claims the thread. A call from another thread while it is held adds nothing, so that thread's
// EndFolderWork finds nothing to undo.
void CNokFileSystem::BeginFolderWork() {
    std::lock_guard<std::mutex> lock(workMutex_);
    const auto self = std::this_thread::get_id();
    if (work_.depth == 0) {
        work_ = FolderWork{};
        work_.thread = self;
    } else if (work_.thread != self) {
        return; // another thread's work holds it: this one goes without
    }
    ++work_.depth;
}

void CNokFileSystem::EndFolderWork() {
    FolderWork ended;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Only the owning thread's outermost call goes on: at depth 2, the count drops to 1 and
        // the call returns.
        if (work_.depth == 0 || work_.thread != std::this_thread::get_id() || --work_.depth > 0) {
            return;
        }
        // Copied out and reset under the lock, so the resume and close below run without
        // workMutex_ held.
        ended = work_;
        work_ = FolderWork{};
    }
    if (ended.paused) {
        if (IDriveEngine* driver = GetDriver()) {
            driver->GetDriverLink().Resume();
        }
    }
    if (ended.open) {
        if (const std::uint32_t r = Api().CONACloseFS(ended.handle); r != CONA_OK) {
            LogApiError("EndFolderWork: CONACloseFS failed!", r);
        }
    }
}

BOOL CNokFileSystem::GetHeldFs(FSHANDLE* handle) const {
    std::lock_guard<std::mutex> lock(workMutex_);
    if (work_.depth == 0 || work_.thread != std::this_thread::get_id()) {
        return FALSE;
    }
    if (!work_.open) {
        // Opened at the first request within the work and reused until EndFolderWork or DropHeldFs
        // closes it.
        if (OpenFs(&work_.handle) != CONA_OK) {
            return FALSE;
        }
        work_.open = true;
    }
    *handle = work_.handle;
    return TRUE;
}

void CNokFileSystem::DropHeldFs() const {
    FSHANDLE handle = 0;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (work_.depth == 0 || work_.thread != std::this_thread::get_id() || !work_.open) {
            return;
        }
        handle = work_.handle;
        work_.open = false;
    }
    // Closed after the lock is released; the next GetHeldFs in the same work opens a new handle.
    Api().CONACloseFS(handle);
}

// TRUE means the pause is not recorded in folder work, so EndFolderWork will not resume it. Inside
// work, the first pause is recorded for EndFolderWork to resume once, and a repeat returns FALSE
// without pausing again.
BOOL CNokFileSystem::PauseForCopy() {
    IDriveEngine* driver = GetDriver();
    if (driver == nullptr) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (work_.depth > 0 && work_.thread == std::this_thread::get_id()) {
            if (work_.paused) {
                return FALSE;
            }
            work_.paused = true;
        } else {
            driver->GetDriverLink().Pause();
            return TRUE;
        }
    }
    driver->GetDriverLink().Pause();
    return FALSE;
}

} // namespace kestrune
