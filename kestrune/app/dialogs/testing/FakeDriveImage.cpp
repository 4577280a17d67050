/*
 * Keeps a set of taken letters and a log of calls behind one mutex, so dialogs on worker threads
 * and the test thread can share the fake. Mount and unmount change the set only when their preset
 * answer is TRUE; every member that stands for a driver request records an entry first, whatever
 * its answer.
 */
#include "kestrune/app/dialogs/testing/FakeDriveImage.h"

namespace kestrune::testing {

BOOL FakeDriveImage::IsDriveLetterInUse(char letter) {
    std::lock_guard lock(mutex_);
    return defined_.count(letter) ? TRUE : FALSE;
}

BOOL FakeDriveImage::MountImage(const std::string& imagePath, char letter) {
    std::lock_guard lock(mutex_);
    calls_.push_back("mount " + imagePath + " " + std::string(1, letter));
    // failMountAt_ outranks mountResult_: with FailMountAt('K') and the mount answer TRUE, K gives
    // FALSE and E gives TRUE.
    const BOOL ok = letter == failMountAt_ ? FALSE : mountResult_;
    if (ok)
        defined_.insert(letter);
    return ok;
}

BOOL FakeDriveImage::UnmountImage(char letter, BOOL quiet) {
    std::lock_guard lock(mutex_);
    calls_.push_back("unmount " + std::string(1, letter) + (quiet ? " quiet" : " loud"));
    // A refused unmount leaves the letter taken, as the driver would.
    if (unmountResult_)
        defined_.erase(letter);
    return unmountResult_;
}

BOOL FakeDriveImage::TestVolumeLock(char letter) {
    std::lock_guard lock(mutex_);
    calls_.push_back("lock " + std::string(1, letter));
    return lockResult_;
}

DWORD FakeDriveImage::CreateDiskImage(HKEY root) {
    std::lock_guard lock(mutex_);
    // Any root other than HKEY_LOCAL_MACHINE records plain "create".
    calls_.push_back(root == HKEY_LOCAL_MACHINE ? "create machine size" : "create");
    return createResult_;
}

void FakeDriveImage::Define(char letter) {
    std::lock_guard lock(mutex_);
    defined_.insert(letter);
}

std::vector<std::string> FakeDriveImage::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDriveImage::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace kestrune::testing
