/*
 * Stands in for the owner the dialogs drive: mounted, offline and running are public fields a test
 * presets and checks, and calls gets one entry per request. UnmountDrive chains the other members
 * (TakeOffline, then the image's UnmountImage at the stored letter, then SetDrive("")), so their
 * entries appear in that order. SetDrive writes the real settings singleton, which the dialogs
 * read back.
 */
#pragma once
// The dialogs' owner for tests: keeps the drive state as plain fields and
// records what it is asked to do.
#include <functional>
#include <string>
#include <vector>

#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/app/dialogs/testing/FakeDriveImage.h"
#include "kestrune/core/settings/CSystemProperties.h"

namespace kestrune::testing {

class FakeDialogOwner : public IDialogOwner {
public:
    BOOL SetDrive(const std::string& letter) override {
        calls.push_back("setdrive " + letter);
        // Only the first character is stored; an empty letter stores an empty string, and the
        // entry is then "setdrive " with a trailing blank.
        return SUCCEEDED(CSystemProperties::Instance().SetDrive(letter.substr(0, 1)));
    }
    void SetMounted(BOOL m) override { mounted = m; }
    BOOL IsMounted() override { return mounted; }
    void SetOffline(BOOL o) override { offline = o; }
    BOOL UnmountDrive() override {
        Waits();
        calls.push_back("unmountdrive");
        // "unmountdrive" is already recorded when an unmounted drive returns FALSE.
        if (!mounted)
            return FALSE;
        TakeOffline();
        std::string drive;
        CSystemProperties::Instance().GetDrive(drive, HKEY_CURRENT_USER);
        // A refused unmount returns early: mounted stays TRUE and the stored letter is kept.
        if (!drive.empty() && !image.UnmountImage(drive[0], FALSE))
            return FALSE;
        SetDrive("");
        mounted = FALSE;
        return TRUE;
    }
    void TakeOffline() override {
        Waits();
        // Only a running service is taken offline, so a second call records nothing.
        if (running) {
            calls.push_back("offline");
            running = false;
            offline = TRUE;
        }
    }
    void StartFileSystemService() override {
        Waits();
        calls.push_back("start");
        running = true;
    }
    BOOL SetDriveEncoding(const std::string& name) override {
        Waits();
        calls.push_back("encoding " + name);
        // Nothing is stored here; the answer is just encodingAccepted.
        return encodingAccepted;
    }
    std::unique_lock<std::recursive_mutex> LockDriveState() override {
        return std::unique_lock<std::recursive_mutex>(mutex);
    }
    void SetLogWindow(CConsoleLogDlg* window) override { logWindow = window; }
    IDriveImage& DriveImage() override { return image; }
    QWidget* Window() override { return nullptr; }

    FakeDriveImage image;
    BOOL mounted = FALSE;
    BOOL offline = FALSE;
    bool running = false;
    BOOL encodingAccepted = TRUE;
    CConsoleLogDlg* logWindow = nullptr;
    std::vector<std::string> calls;
    std::recursive_mutex mutex;
    // Runs where the real owner waits for the file-system service or the
    // drive's driver, on the calling thread.
    std::function<void()> OnWait;

private:
    // OnWait runs before the member records its entry.
    void Waits() {
        if (OnWait)
            OnWait();
    }
};

} // namespace kestrune::testing
