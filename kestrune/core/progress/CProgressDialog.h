#pragma once
// A progress dialog for a long operation (folder and drive synchronisation,
// copies to and from the phone). Every dialog that holds a window is entered
// in the process-wide list while it lives, so any long loop can ask whether
// the user cancelled one of them. A dialog may hold no window at all (dialogs
// switched off, or none could be made); every operation then does nothing,
// so callers never test for it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kestrune/core/progress/IProgressWindow.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

// Animation chosen for a dialog that is always shown.
enum class ProgressDialogAnimation : int {
    Transfer = 0,   // file transfer to or from the phone
    FolderSync = 1, // folder or drive synchronisation
};

class CProgressDialog {
public:
    // Optional dialog: without force, none is made while the ProgressUsed
    // setting is off. Plays the transfer animation.
    CProgressDialog(BOOL force, BOOL marquee);
    // Dialog shown whatever the setting says, playing the given animation; a
    // value outside the two makes no dialog. (A distinct type, so that the
    // two forms cannot be confused: both would otherwise take two ints.)
    CProgressDialog(ProgressDialogAnimation animation, BOOL marquee);
    ~CProgressDialog();

    CProgressDialog(const CProgressDialog&) = delete;
    CProgressDialog& operator=(const CProgressDialog&) = delete;

    void Start();
    void SetTitle(std::string_view title);
    void SetLine(int line, std::string_view text);
    void SetTotal(std::uint64_t total);
    // Adds amount to the progress; the sum is passed on unclamped.
    void Advance(std::uint64_t amount);
    void Complete();
    void Stop();
    // Shows value as the progress without changing what was counted.
    void SetProgress(std::uint64_t value);
    BOOL HasUserCancelled() const;

    bool HasDialog() const { return window_ != nullptr; }
    std::uint64_t GetTotal() const { return total_.load(); }
    std::uint64_t GetCompleted() const { return completed_.load(); }

private:
    void Attach(ProgressAnimation animation);

    // total and completed are atomic: CloseAllProgressDialogs completes a
    // dialog from another thread while its owner may be advancing it.
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> completed_{0};
    std::unique_ptr<IProgressWindow> window_;
    BOOL marquee_ = FALSE;
};

} // namespace kestrune
