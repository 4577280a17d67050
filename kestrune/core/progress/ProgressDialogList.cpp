/*
 * Keeps raw pointers to live dialogs in a vector guarded by one mutex. Each member function holds
 * that lock for its whole run. The free functions forward either to a given list or to the single
 * process-wide one.
 */
#include "kestrune/core/progress/ProgressDialogList.h"

#include <algorithm>

#include "kestrune/core/progress/CProgressDialog.h"

namespace kestrune {

void CProgressDialogList::Add(CProgressDialog* dialog) {
    std::lock_guard lock(mutex_);
    // The linear search keeps one entry per dialog: a second Add is ignored, and one Remove
    // unlists the dialog.
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) {
        dialogs_.push_back(dialog);
    }
}

void CProgressDialogList::Remove(CProgressDialog* dialog) {
    std::lock_guard lock(mutex_);
    auto it = std::find(dialogs_.begin(), dialogs_.end(), dialog);
    if (it != dialogs_.end()) {
        dialogs_.erase(it);
    }
}

bool CProgressDialogList::Contains(const CProgressDialog* dialog) const {
    std::lock_guard lock(mutex_);
    return std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end();
}

std::size_t CProgressDialogList::Count() const {
    std::lock_guard lock(mutex_);
    return dialogs_.size();
}

BOOL CProgressDialogList::IsAnyCancelled() const {
    std::lock_guard lock(mutex_);
    for (const CProgressDialog* d : dialogs_) {
        // Each dialog is asked while the lock is held, so a destructor's Remove waits until the
        // walk ends.
        if (d->HasUserCancelled()) {
            return TRUE;
        }
    }
    return FALSE;
}

void CProgressDialogList::CloseAll() {
    std::lock_guard lock(mutex_);
    for (CProgressDialog* d : dialogs_) {
        // Complete comes before Stop, so the window last shows total/total. Clearing afterwards
        // leaves nothing for the owners' later Remove calls.
        d->Complete();
        d->Stop();
    }
    dialogs_.clear();
}

CProgressDialogList& GetProgressDialogList() {
    // The list is never deleted, so no exit-time destruction can run while a dialog still uses it.
    static CProgressDialogList* list = new CProgressDialogList; // outlives every dialog
    return *list;
}

void AddProgressDialog(CProgressDialogList& list, CProgressDialog* dialog) {
    list.Add(dialog);
}

void RemoveProgressDialog(CProgressDialogList& list, CProgressDialog* dialog) {
    list.Remove(dialog);
}

BOOL IsAnyProgressDialogCancelled(const CProgressDialogList& list) {
    return list.IsAnyCancelled();
}

BOOL IsAnyProgressDialogCancelled() {
    return GetProgressDialogList().IsAnyCancelled();
}

void CloseAllProgressDialogs(CProgressDialogList& list) {
    list.CloseAll();
}

void CloseAllProgressDialogs() {
    GetProgressDialogList().CloseAll();
}

} // namespace kestrune
