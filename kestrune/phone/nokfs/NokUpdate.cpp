// A drive file's content sent to the phone: the upload of an edit made
// through the drive (DoUpdateFile) and of a file a listing decided to send
// (CopyContentToRemote), and what the file's record says after each.
//
// Before a copy begins the record says the file waits to go to the phone
// (IsUploadWaiting), so that a copy cut short by the end of the process is
// known on the drive and sent again by the next listing. An upload that does
// not arrive leaves it so, with the failure in its Status, and the file is
// sent again (NokUploadAgain.cpp). A file that changes while it is sent is
// sent again with its new content; that is no failure. A failed upload
// never changes the drive copy's content or times. Both ways go through
// SendDriveCopy, which weighs the phone's side first: what the phone made
// or changed meanwhile is never written over.
#include <memory>
#include <string>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/core/status/NtStatusName.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

constexpr std::uint64_t kUpdateDialogBytes = 326370;

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// The last component of a folder path ("\C:\Images" -> "Images").
std::string LastComponent(const std::string& path) {
    const auto slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores record as the file's, the object's own copy too.
void Store(CNokFileSystem& fs, CFileObject* file, const SyncRecord& record) {
    if (SyncRecord* copy = file->GetSyncRecord(); copy != nullptr) {
        *copy = record;
    }
    fs.StoreSyncRecord(file, record);
}

// An edit that has not reached the phone stays marked in the record, so the
// next listing uploads it instead of fetching the phone's copy over it. An
// excluded file keeps LocalChanged alone: its edit goes up once the user
// includes it again.
void MarkEditPending(CNokFileSystem& fs, CFileObject* file, SyncRecord& record) {
    const bool excluded = IsSyncExcluded(record) != FALSE;
    if (excluded) {
        if (record.Kind != SyncRecordKind::MobileFile || record.LocalChanged != 0) {
            return;
        }
        record.LocalChanged = 1;
    } else {
        if (IsUploadWaiting(record)) {
            return;
        }
        MarkUploadWaiting(record);
    }
    if (SyncRecord* copy = file->GetSyncRecord(); copy != nullptr) {
        copy->LocalChanged = 1;
        if (!excluded) {
            copy->SyncTarget = SyncTarget::Mobile;
        }
    }
    fs.StoreSyncRecord(file, record);
}

// Whether an update is not sent now: the file is excluded, the phone is
// away, the last upload was moments ago or the last one failed and its next
// try is not due. The edit is then marked in the record and reaches the
// phone later.
bool PostponeUpdate(CNokFileSystem& fs, CFileObject* fo, SyncRecord& record) {
    if (IsSyncExcluded(record)) {
        MarkEditPending(fs, fo, record);
        return true;
    }
    if (!fs.IsConnected()) {
        // Sent when the phone is back, or by a later listing.
        MarkEditPending(fs, fo, record);
        fs.UploadWaitsForPhone(fo->GetPath());
        return true;
    }
    // A save right after the last upload is sent once the pause is over,
    // never dropped; however many saves come meanwhile, one upload waits,
    // and it sends the last. So is a save while a failed upload waits for
    // its next try.
    const std::int64_t now = fs.Now();
    const std::int64_t last = fo->GetLastUpdateTime().GetTime();
    std::int64_t due =
        last != 0 && now - last <= kRepeatUploadSeconds ? last + kRepeatUploadSeconds + 1 : 0;
    due = std::max(due, fs.UploadRetries().DueAt(fo->GetPath()));
    if (due <= now) {
        return false;
    }
    MarkEditPending(fs, fo, record);
    fs.DeferUpload(fo->GetPath(), due);
    return true;
}

// The progress dialog of a large update.
std::unique_ptr<CProgressDialog> OpenUpdateDialog(CNokFileSystem& fs, const CFileObject* fo,
                                                  std::uint64_t size) {
    auto dialog = std::make_unique<CProgressDialog>(FALSE, FALSE);
    dialog->SetTotal(fo->GetSize() != 0 ? fo->GetSize() : size);
    dialog->Start();
    dialog->SetTitle(LoadResString(ids::IDS_UPDATING));
    dialog->SetLine(1, fo->GetName());
    dialog->SetLine(2, "From '" + LastComponent(fo->GetParent()->GetPath()) + "' to '" +
                           *fs.GetName() + "'");
    return dialog;
}

// The record of a file whose content arrived on the phone (size bytes were
// sent): both times set to the phone's time of the new copy, the drive
// copy's time to the same when it is not that already (a copy whose time
// cannot be set keeps its own, which the record then holds). Where the
// phone's time cannot be read, the phone got the drive copy's time with the
// content, and that is taken. changedMeanwhile: the drive's copy changed
// while it was sent; the record then knows the phone's new copy, and the
// drive's copy (whose time stays its own) waits to go again.
void RecordUpdated(CNokFileSystem& fs, const std::string& localPath, const std::string& phoneFolder,
                   CFileObject* fo, SyncRecord& record, std::uint64_t size, bool changedMeanwhile) {
    CTime remoteTime;
    DWORD remoteSize = 0;
    std::int64_t t = 0;
    const bool known = fs.GetRemoteFileInfo(fo, &remoteTime, &remoteSize) != FALSE;
    if (known) {
        t = remoteTime.GetTime();
        if (t == 0) {
            Log().Write("UPDATE: Faild to get the correct remote time stamp for %s",
                        phoneFolder.c_str());
        }
    } else {
        Log().Write("UPDATE: Faild to get the correct remote time stamp for %s", localPath.c_str());
        remoteSize = static_cast<DWORD>(size);
    }
    record.Status = SyncRecordStatus::Ok;
    if (changedMeanwhile) {
        // Without the phone's answer its copy is not known: no base.
        record.RemoteModifiedTime = known ? t : 0;
        record.ModifiedTime = record.RemoteModifiedTime;
        record.RemoteSize = known ? remoteSize : 0;
        MarkUploadWaiting(record);
        Store(fs, fo, record);
        return;
    }
    if (t == 0) {
        t = GetLocalFileTime(localPath);
    }
    if (t == 0) {
        t = fs.Now();
    }
    record.RemoteModifiedTime = t;
    record.RemoteSize = remoteSize;
    record.LocalChanged = 0;
    record.SyncTarget = SyncTarget::None;
    const std::int64_t settled = SettleLocalFileTime(localPath, t);
    record.ModifiedTime = settled != 0 ? settled : t;
    Store(fs, fo, record);
}

// The upload did not arrive: the file waits to go to the phone, with the
// failure in its record; its content and times stay as they are.
void RecordUploadFailed(CNokFileSystem& fs, CFileObject* fo, SyncRecord& record, NTSTATUS status) {
    MarkUploadWaiting(record);
    record.Status = SyncRecordStatusFromNtStatus(status);
    Store(fs, fo, record);
    fo->SetSyncAction(SyncTarget::None);
}

// The phone holds another item whose name differs from the file's in letter
// case only: as a listing does with such a twin, the drive's copy stays
// outside synchronisation with its edit kept, never sent, until it is named
// apart and included again.
void HoldAsCaseTwin(CNokFileSystem& fs, CFileObject* fo, SyncRecord& record) {
    record.LocalChanged = 1;
    record.SyncOff = 1;
    record.SyncTarget = SyncTarget::None;
    record.Status = SyncRecordStatusFromNtStatus(STATUS_OBJECT_NAME_COLLISION);
    Store(fs, fo, record);
    fo->SetFailed(TRUE);
    fo->SetSyncAction(SyncTarget::None);
}

// Marks an upload that did not arrive and says so; the result the driver
// gets: a cancel is no failure of the user's save. A full phone is told in
// a box (once for the file, not at each try that finds it still full) and
// fails the save as well ("No space left on device"), so that the program
// that wrote (cp, an editor's save) knows that its content is not on the
// phone yet; any other failure fails it with an I/O error.
NTSTATUS ReportUpdateFailed(CNokFileSystem& fs, const std::string& localPath, CFileObject* fo,
                            SyncRecord& record, NTSTATUS result) {
    if (result == STATUS_OBJECT_NAME_COLLISION) {
        HoldAsCaseTwin(fs, fo, record);
        result = STATUS_UNSUCCESSFUL;
    } else {
        const bool toldFull = record.Status == SyncRecordStatus::MobileMemoryFull;
        RecordUploadFailed(fs, fo, record, result);
        fs.UploadFailed(fo->GetPath(), result);
        if (result == STATUS_NO_MEMORY) {
            Log().Write("ERROR: Failed to update content of file %s. Insufficient Memory on "
                        "mobile side to complete the requested service (%s).",
                        localPath.c_str(), GetNtStatusName(result));
            if (!toldFull) {
                ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
            }
            return result;
        }
        if (result == STATUS_CANCELLED) {
            return STATUS_SUCCESS;
        }
    }
    Log().Write("ERROR: Failed to update content of file %s (%s).", localPath.c_str(),
                GetNtStatusName(result));
    return result;
}

} // namespace

NTSTATUS CNokFileSystem::DoUpdateFile(const std::string& localPath, CFileObject* fo) {
    if (fo == nullptr || CFileContentExtractor::IsExcluded(localPath)) {
        return STATUS_SUCCESS;
    }
    // The upload and the question for the phone's new time share one
    // connection to the phone and one read of the drive letter.
    const CFolderWorkScope work(this);
    const paths::DriveLetterSnapshot letters;
    SyncRecord record;
    if (!LoadSyncRecord(fo, &record)) {
        // No record (the engine ended before it wrote the new file's): the
        // next listing of the folder weighs the file against the phone's.
        if (fo->GetParent() != nullptr) {
            fo->GetParent()->SetRefreshTime(CTime(0));
        }
        return STATUS_SUCCESS;
    }
    if (PostponeUpdate(*this, fo, record)) {
        return STATUS_SUCCESS;
    }
    std::unique_ptr<CProgressDialog> dialog;
    try {
        std::string phoneFolder;
        if (!MapToRemotePath(fo->GetParent() != nullptr ? fo->GetParent()->GetPath() : "",
                             phoneFolder) ||
            phoneFolder.empty()) {
            return ReportUpdateFailed(*this, localPath, fo, record, STATUS_UNSUCCESSFUL);
        }
        const std::uint64_t size = paths::LocalFileSize(localPath);
        if (size > kUpdateDialogBytes) {
            dialog = OpenUpdateDialog(*this, fo, size);
        }
        // Known on the drive before the copy begins.
        MarkEditPending(*this, fo, record);
        const bool firstContent = record.RemoteModifiedTime == 0;
        const SentCopy sent = SendDriveCopy(fo, localPath, phoneFolder, record, dialog.get());
        if (sent.settled) {
            // The phone holds its own copy, kept beside the drive's, or the
            // drive's content already; the local write stands either way.
            UploadArrived(fo->GetPath());
            return STATUS_SUCCESS;
        }
        const bool changed = sent.changed;
        const NTSTATUS result = sent.status;
        if (changed) {
            if (result >= 0) {
                RecordUpdated(*this, localPath, phoneFolder, fo, record, size, true);
                fo->SetLastUpdateTime(CTime(Now()));
            }
            SendAgainSoon(fo->GetPath(), localPath);
            return STATUS_SUCCESS;
        }
        if (result < 0) {
            // A file whose content never reached the phone leaves no empty
            // copy there under its name while it waits.
            if (firstContent && result != STATUS_OBJECT_NAME_COLLISION) {
                RemoveEmptyPhoneFile(fo, phoneFolder, "UPDATE");
            }
            return ReportUpdateFailed(*this, localPath, fo, record, result);
        }
        Log().Write("UPDATE: Updated file %s successfully", localPath.c_str());
        if (dialog) {
            dialog->Complete();
        }
        RecordUpdated(*this, localPath, phoneFolder, fo, record, size, false);
        fo->SetLastUpdateTime(CTime(Now()));
        UploadArrived(fo->GetPath());
        return result;
    } catch (...) {
        Log().Write("ERRORX: DoUpdateFile: localFileObject %s fo %s", localPath.c_str(),
                    fo->GetName().c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::CopyContentToRemote(CFileObject* fileObject, const std::string& localPath,
                                             CProgressDialog* progress) {
    try {
        // After a cancel nothing is sent, and the caller learns that the
        // content did not arrive.
        if (IsAnyProgressDialogCancelled()) {
            return STATUS_CANCELLED;
        }
        if (fileObject == nullptr || fileObject->GetParent() == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        const std::string source = GetObjectLocalPath(fileObject);
        std::string phoneFolder;
        if (!MapToRemotePath(fileObject->GetParent()->GetRemotePath(), phoneFolder) ||
            phoneFolder.empty()) {
            Log().Write("UPDATE: Failed to update mobile with content from file %s.",
                        source.c_str());
            return STATUS_UNSUCCESSFUL;
        }
        // Known on the drive before the copy begins (the listing's record
        // keeps the status of an earlier failure until the content arrives).
        SyncRecord* own = fileObject->GetSyncRecord();
        if (own != nullptr && !IsUploadWaiting(*own)) {
            SyncRecord mark = *own;
            MarkUploadWaiting(mark);
            StoreSyncRecord(fileObject, mark);
        }
        const std::uint64_t size = paths::LocalFileSize(source);
        // What the listing found of the phone's copy is the base: a copy
        // the phone made or changed since is weighed, never written over.
        const SentCopy sent = SendDriveCopy(fileObject, source, phoneFolder,
                                            own != nullptr ? *own : SyncRecord{}, progress);
        if (sent.settled) {
            UploadArrived(fileObject->GetPath());
            return STATUS_PENDING;
        }
        const bool changed = sent.changed;
        const NTSTATUS status = sent.status;
        if (changed) {
            if (status >= 0 && own != nullptr) {
                SyncRecord record = *own;
                RecordUpdated(*this, source, phoneFolder, fileObject, record, size, true);
            }
            SendAgainSoon(fileObject->GetPath(), source);
            return STATUS_PENDING;
        }
        if (status < 0) {
            Log().Write("UPDATE: Failed to update mobile with content from file %s.",
                        source.c_str());
            // The empty file a create made for it goes while its content
            // waits.
            if (own != nullptr && own->RemoteModifiedTime == 0 &&
                status != STATUS_OBJECT_NAME_COLLISION) {
                RemoveEmptyPhoneFile(fileObject, phoneFolder, "SYNC");
            }
            UploadFailed(fileObject->GetPath(), status);
            return status;
        }
        UploadArrived(fileObject->GetPath());
        return status;
    } catch (...) {
        Log().Write("ERRORX: CopyContentToRemote: fileObject=%s localPath=%s",
                    fileObject != nullptr ? fileObject->GetName().c_str() : "", localPath.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace kestrune
