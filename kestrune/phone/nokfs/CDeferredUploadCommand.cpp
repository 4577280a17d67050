#include "kestrune/phone/nokfs/CDeferredUploadCommand.h"

#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/paths/LocalPath.h"

#include <sys/stat.h>

namespace kestrune {

CDeferredUploadCommand::CDeferredUploadCommand(CNokFileSystem& fs, std::uint64_t id)
    : fs_(fs), id_(id) {}

BOOL CDeferredUploadCommand::Execute() {
    std::string path;
    switch (fs_.DeferredUploads().Take(id_, fs_.Now(), &path)) {
    case CNokDeferredUploads::State::Gone:
        return TRUE;
    case CNokDeferredUploads::State::NotDue:
        return FALSE;
    case CNokDeferredUploads::State::Due:
        break;
    }
    CFileSystemMap* tree = fs_.GetFileSystemMap();
    const paths::MappedPath local = paths::MapLocalPath(fs_.LocalPathOf(path));
    struct stat st {};
    if (tree == nullptr || !local || ::lstat(local.path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        fs_.UploadRetries().Dropped(path);
        return TRUE; // gone from the drive meanwhile
    }
    // An upload that went meanwhile (a listing sent the file) leaves nothing
    // waiting.
    SyncRecord record;
    if (!ReadSyncRecord(fs_.LocalPathOf(path), &record, FALSE) || record.LocalChanged == 0) {
        fs_.UploadRetries().Arrived(path);
        return TRUE;
    }
    // A folder above the file renamed meanwhile is not listed under its new
    // name yet: the file's object is made where the file is now. The edit
    // stays marked in its record should the upload not happen.
    CFileObject* file = tree->GetObject(path, {.create = true});
    if (file != nullptr && !file->IsFolder()) {
        fs_.DoUpdateFile(GetObjectLocalPath(file), file);
    }
    return TRUE;
}

} // namespace kestrune
