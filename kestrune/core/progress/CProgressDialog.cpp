/*
 * Wraps an optional progress window in a dialog that callers drive without checking whether a
 * window exists. A constructor decides whether to make a window and picks its animation. Attach
 * takes a window from the installed factory and, only if that succeeds, enters the dialog in the
 * process-wide list, where cancel checks and CloseAll can reach it. Every other call goes to the
 * window when there is one. The total is stored in the dialog itself, and Advance and SetProgress
 * pair the caller's value with it.
 */
#include "kestrune/core/progress/CProgressDialog.h"

#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/progress/ProgressUsed.h"

namespace kestrune {

CProgressDialog::CProgressDialog(BOOL force, BOOL marquee) : marquee_(marquee) {
    // Without force and with the setting off, window_ stays null and every later call does
    // nothing.
    if (!IsProgressUsed() && !force) {
        return;
    }
    Attach(ProgressAnimation::Transfer);
}

CProgressDialog::CProgressDialog(ProgressDialogAnimation animation, BOOL marquee)
    : marquee_(marquee) {
    // Any other value, such as a cast from 2 or -1, attaches nothing, and the dialog has no
    // window.
    if (animation == ProgressDialogAnimation::Transfer) {
        Attach(ProgressAnimation::Transfer);
    } else if (animation == ProgressDialogAnimation::FolderSync) {
        Attach(ProgressAnimation::FolderSync);
    }
}

void CProgressDialog::Attach(ProgressAnimation animation) {
    window_ = CreateProgressWindow();
    if (!window_) {
        return;
    }
    // Only a dialog that got a window is listed, so a failing factory keeps it out of cancel
    // checks and CloseAll.
    AddProgressDialog(GetProgressDialogList(), this);
    window_->SetAnimation(animation);
}

CProgressDialog::~CProgressDialog() {
    if (!window_) {
        return;
    }
    // Leave the list first: once out of it, no other thread reaches us.
    RemoveProgressDialog(GetProgressDialogList(), this);
    // This runs even if CloseAll already stopped the window, so a window can receive Stop twice.
    window_->Stop();
}

void CProgressDialog::Start() {
    if (window_) {
        window_->Start(marquee_ != FALSE);
    }
}

void CProgressDialog::SetTitle(std::string_view title) {
    if (window_) {
        window_->SetTitle(title);
    }
}

void CProgressDialog::SetLine(int line, std::string_view text) {
    if (window_) {
        window_->SetLine(line, text, true);
    }
}

void CProgressDialog::SetTotal(std::uint64_t total) {
    total_.store(total);
}

void CProgressDialog::Advance(std::uint64_t amount) {
    if (window_) {
        // fetch_add returns the old count, and adding amount gives the new sum. With total 2000,
        // three Advance(1000) calls send 3000/2000. completed_ only grows while a window exists.
        const std::uint64_t done = completed_.fetch_add(amount) + amount;
        window_->SetProgress(done, total_.load());
    }
}

void CProgressDialog::Complete() {
    if (window_) {
        const std::uint64_t total = total_.load();
        window_->SetProgress(total, total);
    }
}

void CProgressDialog::Stop() {
    if (window_) {
        window_->Stop();
    }
}

void CProgressDialog::SetProgress(std::uint64_t value) {
    if (window_) {
        window_->SetProgress(value, total_.load());
    }
}

BOOL CProgressDialog::HasUserCancelled() const {
    return window_ && window_->HasUserCancelled() ? TRUE : FALSE;
}

} // namespace kestrune
