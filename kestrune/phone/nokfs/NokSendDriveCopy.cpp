// The drive's copy of a file sent to the phone, every way an upload goes
// (a write or close, a try again at its pace, the phone's return, a
// restart, a listing, Synchronize): the phone's side is weighed first, so
// that nothing the phone made is written over.
//
// What the record knows of the phone's copy is the base. A copy it knows
// that changed since (a phone edit no listing saw) is a change on both
// sides. Where it knows none (the file's content never reached the phone),
// the phone may hold the empty file the file's create made, which makes
// way; a file with content under that name was made on the phone meanwhile,
// and is a change on both sides too: the upload's own look at the name,
// right before its copy would take it, finds it. Two copies changed on both
// sides stay both (a conflict), unless they hold one content.
#include <sys/stat.h>

#include <string>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokConflict.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

// Stores record as the file's, the object's own copy too.
void Store(CNokFileSystem& fs, CFileObject* file, const SyncRecord& record) {
    if (SyncRecord* copy = file->GetSyncRecord(); copy != nullptr) {
        *copy = record;
    }
    fs.StoreSyncRecord(file, record);
}

std::int64_t Apart(std::int64_t a, std::int64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

SentCopy CNokFileSystem::SendDriveCopy(CFileObject* fo, const std::string& localPath,
                                       const std::string& phoneFolder, const SyncRecord& record,
                                       CProgressDialog* progress) {
    // The phone holds no content the record knows of: at most the empty
    // file of the create (or one it knows to be empty) holds the name.
    const bool knowsPhoneCopy = record.RemoteModifiedTime != 0 || record.RemoteSize != 0;
    bool firstContent = !knowsPhoneCopy || record.RemoteSize == 0;
    if (knowsPhoneCopy) {
        ConaFileInfo info;
        if (!GetFileInfo(fo, &info)) {
            firstContent = true; // gone from the phone (or not to be told): sent again
        } else {
            PhoneFileFound phone;
            phone.found = true;
            phone.time = PhoneTimeToSeconds(info.time);
            phone.size = info.size;
            phone.attributes = info.attributes;
            // (A time the record does not know is no change.)
            if ((record.RemoteModifiedTime != 0 && phone.time != record.RemoteModifiedTime) ||
                phone.size != record.RemoteSize) {
                return WeighPhoneCopy(fo, localPath, phoneFolder, record, phone);
            }
        }
    }
    SentCopy sent;
    PhoneFileFound own;
    sent.status = CopyFileToRemote(localPath, std::string(), phoneFolder, progress, firstContent,
                                   &sent.changed, &own);
    if (sent.status == STATUS_DUPLICATE_NAME && own.found) {
        return WeighPhoneCopy(fo, localPath, phoneFolder, record, own);
    }
    return sent;
}

SentCopy CNokFileSystem::WeighPhoneCopy(CFileObject* fo, const std::string& localPath,
                                        const std::string& phoneFolder, const SyncRecord& record,
                                        const PhoneFileFound& phone) {
    SentCopy sent;
    const paths::MappedPath mapped = paths::MapLocalPath(localPath);
    struct stat st {};
    const bool local = mapped && ::stat(mapped.path.c_str(), &st) == 0;
    const std::int64_t localTime = local ? st.st_mtim.tv_sec : Now();
    bool same = false;
    if (local && static_cast<std::uint64_t>(st.st_size) == phone.size &&
        Apart(localTime, phone.time) < kPhoneCopyToleranceSeconds) {
        switch (ComparePhoneCopy(phoneFolder, fo->GetName(), localPath)) {
        case ContentMatch::Same:
            same = true;
            break;
        case ContentMatch::Different:
            break;
        case ContentMatch::Unknown:
            // Neither overwritten nor kept apart for good: tried again.
            CApplicationLog::Instance().Write(
                "UPDATE: %s is not sent: the phone holds a copy of its own, which could not be "
                "read to compare the two.",
                localPath.c_str());
            sent.status = STATUS_UNSUCCESSFUL;
            return sent;
        }
    }
    if (same) {
        SyncRecord inStep = record;
        inStep.Kind = SyncRecordKind::MobileFile;
        inStep.LocalChanged = 0;
        inStep.SyncOff = 0;
        inStep.SyncTarget = SyncTarget::None;
        inStep.Status = SyncRecordStatus::Ok;
        inStep.ModifiedTime = localTime;
        inStep.RemoteModifiedTime = phone.time != 0 ? phone.time : localTime;
        inStep.RemoteSize = phone.size;
        inStep.RemoteAttributes = phone.attributes;
        Store(*this, fo, inStep);
        fo->SetSyncAction(SyncTarget::None);
        CApplicationLog::Instance().Write(
            "UPDATE: %s is on the phone already: its copy there holds the same content.",
            localPath.c_str());
    } else {
        Store(*this, fo,
              ConflictRecord(&record, localTime, phone.time, phone.size, phone.attributes));
        fo->SetFailed(TRUE);
        fo->SetSyncAction(SyncTarget::None);
        LogConflict(localPath);
    }
    sent.settled = true;
    return sent;
}

} // namespace kestrune
