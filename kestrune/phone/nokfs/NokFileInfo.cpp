// File information from the phone, the phone operations' access to sync
// records, and the log line of a failed connectivity call.
#include <cstdio>
#include <cstring>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/conaresult/ConaResultCode.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

// 1900-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t kYear1900 = -2208988800LL;

// Copies the first n bytes of from over a zeroed record.
SyncRecord RecordPrefix(const SyncRecord& from, std::size_t n) {
    SyncRecord to;
    std::memcpy(static_cast<void*>(&to), &from, n);
    return to;
}

} // namespace

std::int64_t PhoneTimeToSeconds(const FILETIME& time) {
    const std::int64_t seconds = FileTimeToUnixSeconds(time);
    return seconds < kYear1900 ? 0 : seconds;
}

void CNokFileSystem::LogApiError(const char* context, std::uint32_t result) const {
    std::string text;
    GetConaResultText(text, result);
    char detail[48];
    std::snprintf(detail, sizeof detail, " 0x%x ", result);
    const std::string line = detail + text;
    CApplicationLog::Instance().Write("ERROR: Connection error: %s (%s)", line.c_str(),
                                      context != nullptr ? context : "");
}

BOOL CNokFileSystem::GetFileInfo(CFileObject* fileObject, ConaFileInfo* info) {
    if (fileObject == nullptr || info == nullptr || fileObject->GetParent() == nullptr) {
        return FALSE;
    }
    // A file whose folder the drive map cannot place is not on the phone:
    // the phone is not asked about some other folder in its place.
    std::string folder;
    if (!MapToRemotePath(fileObject->GetParent()->GetRemotePath(), folder) || folder.empty()) {
        return FALSE;
    }
    CNokFsSession session(*this);
    if (!session.IsOpen()) {
        return FALSE;
    }
    ConaFileInfo found;
    const std::uint32_t result =
        api_->CONAGetFileInfo(session.Handle(), fileObject->GetName(), &found, folder);
    if (result != CONA_OK) {
        // A file the phone does not hold is an answer, not a failure: the
        // callers ask to learn whether it is there.
        if (result != ECONA_FILE_NOT_FOUND) {
            LogApiError("GetFileInfo: CONAGetFileInfo failed!", result);
        }
        return FALSE;
    }
    info->name = nullptr;
    info->attributes = found.attributes;
    info->time = found.time;
    info->size = found.size;
    api_->CONAFreeFileInfoStructure(&found);
    return TRUE;
}

BOOL CNokFileSystem::GetRemoteFileInfo(CFileObject* fileObject, CTime* remoteTime,
                                       DWORD* remoteSize) {
    ConaFileInfo info;
    if (!GetFileInfo(fileObject, &info)) {
        return FALSE;
    }
    if (remoteTime != nullptr) {
        *remoteTime = CTime(PhoneTimeToSeconds(info.time));
    }
    if (remoteSize != nullptr) {
        *remoteSize = info.size;
    }
    return TRUE;
}

BOOL CNokFileSystem::LoadSyncRecord(CFileObject* object, SyncRecord* record) {
    SyncRecord full;
    if (object == nullptr || record == nullptr || !ReadObjectSyncRecord(object, &full)) {
        return FALSE;
    }
    *record = RecordPrefix(full, kSyncRecordBodySize);
    return TRUE;
}

BOOL CNokFileSystem::LoadSyncRecordHead(CFileObject* item, SyncRecord* record) {
    SyncRecord full;
    if (item == nullptr || record == nullptr || !ReadObjectSyncRecord(item, &full)) {
        return FALSE;
    }
    *record = RecordPrefix(full, kSyncRecordHeadSize);
    return TRUE;
}

bool CNokFileSystem::PhoneCopyChanged(CFileObject* fo, const SyncRecord& record, CTime& phoneTime,
                                      DWORD& phoneSize) {
    return record.RemoteModifiedTime != 0 && GetRemoteFileInfo(fo, &phoneTime, &phoneSize) &&
           (phoneTime.GetTime() != record.RemoteModifiedTime || phoneSize != record.RemoteSize);
}

BOOL CNokFileSystem::StoreSyncRecord(CFileObject* object, const SyncRecord& record) {
    if (object == nullptr) {
        return FALSE;
    }
    SyncRecord written = RecordPrefix(record, kSyncRecordBodySize);
    return WriteObjectSyncRecord(object, &written);
}

} // namespace kestrune
