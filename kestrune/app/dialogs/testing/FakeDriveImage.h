#pragma once
// A drive image and letter table in memory: records mounts and unmounts,
// with answers a test can set.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrune/app/dialogs/IDriveImage.h"

namespace kestrune::testing {

class FakeDriveImage : public IDriveImage {
public:
    BOOL IsDriveLetterInUse(char letter) override;
    BOOL MountImage(const std::string& imagePath, char letter) override;
    BOOL UnmountImage(char letter, BOOL quiet) override;
    BOOL TestVolumeLock(char letter) override;
    DWORD CreateDiskImage(HKEY root) override;

    // Letters taken (C: always is).
    void Define(char letter);
    void SetMountResult(BOOL ok) { mountResult_ = ok; }
    // Mounts at this letter fail (others follow SetMountResult).
    void FailMountAt(char letter) { failMountAt_ = letter; }
    void SetUnmountResult(BOOL ok) { unmountResult_ = ok; }
    // What CreateDiskImage answers (0: made).
    void SetCreateResult(DWORD result) { createResult_ = result; }
    void SetLockResult(BOOL ok) { lockResult_ = ok; }
    // "mount /img E", "unmount E loud", "lock E", "create" (HKEY_CURRENT_USER's
    // size) or "create machine size", in order.
    std::vector<std::string> Calls() const;
    void ClearCalls();

private:
    mutable std::mutex mutex_;
    std::set<char> defined_{'C'};
    BOOL mountResult_ = TRUE;
    char failMountAt_ = 0;
    BOOL unmountResult_ = TRUE;
    BOOL lockResult_ = TRUE;
    DWORD createResult_ = 0;
    std::vector<std::string> calls_;
};

} // namespace kestrune::testing
