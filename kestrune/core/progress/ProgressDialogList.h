#pragma once
// The process-wide list of live progress dialogs. It does not own them: a
// dialog enters itself when it gets a window and leaves when it is destroyed.
// One lock serialises additions, removals, the walk and the emptying, so a
// walk never reaches a dialog that another thread is destroying.
#include <mutex>
#include <vector>

#include "platform/win/WinTypes.h"

namespace kestrune {

class CProgressDialog;

class CProgressDialogList {
public:
    // Appends unless the dialog is already listed.
    void Add(CProgressDialog* dialog);
    // Removes the dialog when it is listed; nothing otherwise.
    void Remove(CProgressDialog* dialog);
    bool Contains(const CProgressDialog* dialog) const;
    std::size_t Count() const;
    // TRUE as soon as one listed dialog reports a cancel, in list order.
    BOOL IsAnyCancelled() const;
    // Completes and stops every listed dialog, then empties the list; the
    // dialogs stay with their owners.
    void CloseAll();

private:
    mutable std::mutex mutex_;
    std::vector<CProgressDialog*> dialogs_;
};

// The list, made on first use; it lives until the process ends.
CProgressDialogList& GetProgressDialogList();

void AddProgressDialog(CProgressDialogList& list, CProgressDialog* dialog);
void RemoveProgressDialog(CProgressDialogList& list, CProgressDialog* dialog);
BOOL IsAnyProgressDialogCancelled(const CProgressDialogList& list);
BOOL IsAnyProgressDialogCancelled();
// Used when a phone goes away: no dialog of the process is left waiting.
void CloseAllProgressDialogs(CProgressDialogList& list);
void CloseAllProgressDialogs();

} // namespace kestrune
