#include "kestrune/phone/nokfs/NokTree.h"

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/conaresult/ConaResultCode.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/CNokFind.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// Whether the entry of a folder being deleted may go: with onlyKnown, only
// what the drive knows (known, the folder's map in the mirror tree) and has
// not excluded.
bool MayDelete(const CFileObjectsMap* known, const std::string& entry, bool folder,
               bool onlyKnown) {
    if (!onlyKnown) {
        return true;
    }
    const CFileObject* o = known != nullptr ? known->FindObject(entry) : nullptr;
    if (o == nullptr || (o->IsFolder() != FALSE) != folder) {
        return false;
    }
    if (folder) {
        return o->GetSyncRecord() != nullptr && !IsSyncExcluded(*o->GetSyncRecord());
    }
    return o->GetSyncRecord() == nullptr || !IsSyncExcluded(*o->GetSyncRecord());
}

// Whether everything listing holds of parent\name may go; the first item
// that may not is logged.
bool MayDeleteTree(CNokFileSystem& fs, const NokTreeListing& listing, const CFileObjectsMap* known,
                   bool onlyKnown, const std::string& parent, const std::string& name) {
    if (!onlyKnown) {
        return true;
    }
    const auto keeps = [&](const std::string& entry) {
        Log().Write("DELETE: Folder %s (%s) keeps %s, which the drive does not show.", name.c_str(),
                    parent.c_str(), entry.c_str());
        return false;
    };
    for (const auto& [sub, below] : listing.folders) {
        if (!MayDelete(known, sub, true, true)) {
            return keeps(sub);
        }
    }
    for (const NokListedFile& file : listing.files) {
        if (!MayDelete(known, file.name, false, true)) {
            return keeps(file.name);
        }
    }
    CFileSystemMap* tree = fs.GetFileSystemMap();
    for (const auto& [sub, below] : listing.folders) {
        const CFileObject* o = known->FindObject(sub);
        const CFileObjectsMap* map = tree != nullptr ? tree->FindFolderMap(o->GetPath()) : nullptr;
        if (!MayDeleteTree(fs, below, map, true, parent + "\\" + name, sub)) {
            return false;
        }
    }
    return true;
}

// Deletes what listing holds of parent\name, deepest first, then the
// folder itself.
std::uint32_t DeleteListedTree(CNokFileSystem& fs, FSHANDLE handle, const std::string& parent,
                               const std::string& name, const NokTreeListing& listing,
                               bool* began) {
    ConaApi& api = fs.Api();
    const std::string folder = parent + "\\" + name;
    for (const auto& [sub, below] : listing.folders) {
        const std::uint32_t r = DeleteListedTree(fs, handle, folder, sub, below, began);
        if (r != CONA_OK && !IsPhoneItemGone(r)) {
            return r;
        }
    }
    api.CONASetCurrentFolder(handle, folder);
    for (const NokListedFile& file : listing.files) {
        const std::uint32_t r = api.CONADeleteFile(handle, file.name, folder);
        if (r == CONA_OK) {
            *began = true;
            Log().Write("DELETE: Deleted %s (%s).", file.name.c_str(), folder.c_str());
        } else if (!IsPhoneItemGone(r)) {
            fs.LogApiError("DeleteFileFolder: CONADeleteFile failed!", r);
            return r;
        }
    }
    const std::uint32_t r = api.CONADeleteFolder(handle, name, CONA_DELETE_FOLDER_EMPTY, parent);
    if (r == CONA_OK) {
        *began = true;
        Log().Write("DELETE: Deleted %s (%s).", name.c_str(), parent.c_str());
    } else if (!IsPhoneItemGone(r) && r != ECONA_FOLDER_NOT_EMPTY) {
        fs.LogApiError("DeleteFileFolder: CONADeleteFolder failed!", r);
    }
    return r;
}

} // namespace

bool IsPhoneItemGone(std::uint32_t result) {
    return result == ECONA_FILE_NOT_FOUND || result == ECONA_FOLDER_NOT_FOUND;
}

bool ListPhoneTree(ConaApi& api, FSHANDLE handle, std::uint32_t options, const std::string& folder,
                   NokTreeListing* tree, NokTreeBreak* broken) {
    api.CONASetCurrentFolder(handle, folder);
    CNokFind find(api, handle, options, folder);
    if (!find.IsOpen()) {
        *broken = NokTreeBreak{folder, find.BeginResult(), false};
        return false;
    }
    NokFolderContent content = ReadFolderContent(api, find.Handle());
    find.End();
    if (!content.Whole()) {
        *broken = NokTreeBreak{folder, content.end, true};
        return false;
    }
    tree->files = std::move(content.files);
    for (std::string& name : content.folders) {
        NokTreeListing below;
        if (!ListPhoneTree(api, handle, options, folder + "\\" + name, &below, broken)) {
            return false;
        }
        tree->folders.emplace_back(std::move(name), std::move(below));
    }
    return true;
}

std::uint32_t DeletePhoneTree(CNokFileSystem& fs, FSHANDLE handle, const std::string& parent,
                              const std::string& name, const CFileObjectsMap* known, bool onlyKnown,
                              bool* began) {
    bool deleted = false;
    bool* any = began != nullptr ? began : &deleted;
    *any = false;
    // An empty folder (as every folder is that the drive removes on its
    // own, its entries gone before it) goes at once: the phone removes a
    // folder only while it is empty, so nothing of it is lost unlisted.
    // Any other answer (it holds something, or the phone refused) takes the
    // way of a folder with content: listed, and only what may go goes.
    if (const std::uint32_t r =
            fs.Api().CONADeleteFolder(handle, name, CONA_DELETE_FOLDER_EMPTY, parent);
        r == CONA_OK || IsPhoneItemGone(r)) {
        if (r == CONA_OK) {
            *any = true;
            Log().Write("DELETE: Deleted %s (%s).", name.c_str(), parent.c_str());
        }
        return r;
    }
    const std::string folder = parent + "\\" + name;
    NokTreeListing listing;
    NokTreeBreak broken;
    if (!ListPhoneTree(fs.Api(), handle, CONA_FIND_OPTION_80, folder, &listing, &broken)) {
        if (!broken.begun && broken.folder == folder) {
            // Nothing could be listed: only an empty folder goes (or one
            // that is gone already).
            return DeleteListedTree(fs, handle, parent, name, NokTreeListing{}, any);
        }
        Log().Write("DELETE: The listing of %s broke off (0x%x %s); nothing of %s is deleted.",
                    broken.folder.c_str(), broken.result, ConaResultText(broken.result),
                    folder.c_str());
        return IsPhoneItemGone(broken.result) || broken.result == CONA_OK ? ECONA_FAILED
                                                                          : broken.result;
    }
    if (!MayDeleteTree(fs, listing, known, onlyKnown, parent, name)) {
        return ECONA_FOLDER_NOT_EMPTY;
    }
    return DeleteListedTree(fs, handle, parent, name, listing, any);
}

} // namespace kestrune
