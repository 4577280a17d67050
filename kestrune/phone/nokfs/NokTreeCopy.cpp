// A phone folder moved or renamed by copying its tree, for when the phone
// will not rename it: the old tree goes only once every item arrived whole.
#include <string>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/phone/conaresult/ConaResultCode.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokMoveJournal.h"
#include "kestrune/phone/nokfs/NokTree.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

bool Cancelled(CProgressDialog* dialog) {
    return dialog != nullptr && dialog->HasUserCancelled();
}

NTSTATUS CopyFailure(std::uint32_t result) {
    switch (result) {
    case ECONA_MEMORY_FULL:
        return STATUS_NO_MEMORY;
    case ECONA_CANCELLED:
        return STATUS_CANCELLED;
    case ECONA_FILE_NAME_INVALID:
    case ECONA_FOLDER_NAME_INVALID:
        return STATUS_OBJECT_NAME_INVALID;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Copies what listing holds of source into target (which exists), files
// first, then each folder with its tree; what it writes and makes goes into
// made.
NTSTATUS CopyListedTree(CNokFileSystem& fs, FSHANDLE handle, const std::string& source,
                        const std::string& target, const NokTreeListing& listing,
                        CProgressDialog* dialog, NokTreeCopyMade& made) {
    ConaApi& api = fs.Api();
    for (const NokListedFile& file : listing.files) {
        if (Cancelled(dialog)) {
            return STATUS_CANCELLED;
        }
        if (dialog != nullptr) {
            dialog->SetLine(1, file.name);
            dialog->Advance(1);
        }
        void* data = api.CONAAllocFileDataMemory(0);
        if (data == nullptr) {
            made.missing = source + "\\" + file.name;
            return STATUS_NO_MEMORY;
        }
        std::string name = file.name;
        ConaFileInfo record;
        record.name = name.data();
        // The time CONAReadFile gives is kept as it is: the copy keeps the
        // phone's time exactly.
        std::uint32_t r = api.CONAReadFile(handle, &record, &data, 0, source);
        if (r != CONA_OK) {
            fs.LogApiError("CopyRemoteTree: CONAReadFile failed!", r);
        } else {
            record.name = name.data();
            if (made.journal != nullptr) {
                made.journal->MakingFile(target, name);
            }
            r = api.CONAWriteFile(handle, &record, data, target);
            if (r == CONA_OK) {
                made.files.emplace_back(target, name);
                Log().Write("RENAME: Renamed %s from %s to %s.", name.c_str(), source.c_str(),
                            target.c_str());
            } else {
                if (made.journal != nullptr) {
                    made.journal->NotMade();
                }
                fs.LogApiError("CopyRemoteTree: CONAWriteFile failed!", r);
            }
        }
        api.CONAFreeFileDataMemory(data);
        if (r != CONA_OK) {
            made.missing = source + "\\" + name;
            return CopyFailure(r);
        }
    }
    if (Cancelled(dialog)) {
        return STATUS_CANCELLED;
    }
    for (const auto& [sub, below] : listing.folders) {
        if (made.journal != nullptr) {
            made.journal->MakingFolder(target, sub);
        }
        const std::uint32_t m = api.CONACreateFolder(handle, sub, target);
        if (m == CONA_OK) {
            made.folders.emplace_back(target, sub);
        } else if (made.journal != nullptr) {
            made.journal->NotMade();
        }
        if (m != CONA_OK && m != ECONA_FOLDER_ALREADY_EXIST) {
            fs.LogApiError("CopyRemoteTree: CONACreateFolder failed!", m);
            made.missing = source + "\\" + sub;
            return CopyFailure(m);
        }
        if (dialog != nullptr) {
            dialog->SetLine(2, "From '" + sub + "' to '" + sub + "'");
        }
        if (const NTSTATUS r = CopyListedTree(fs, handle, source + "\\" + sub, target + "\\" + sub,
                                              below, dialog, made);
            r < 0) {
            return r;
        }
    }
    return STATUS_SUCCESS;
}

// The first item of want (below source) that have lacks or holds with
// another size; empty when everything is there.
std::string FirstMissing(const NokTreeListing& want, const NokTreeListing& have,
                         const std::string& source) {
    for (const NokListedFile& file : want.files) {
        bool there = false;
        for (const NokListedFile& copy : have.files) {
            there = there || (copy.name == file.name && copy.size == file.size);
        }
        if (!there) {
            return source + "\\" + file.name;
        }
    }
    for (const auto& [sub, below] : want.folders) {
        const NokTreeListing* copy = nullptr;
        for (const auto& [name, held] : have.folders) {
            copy = name == sub ? &held : copy;
        }
        if (copy == nullptr) {
            return source + "\\" + sub;
        }
        if (std::string missing = FirstMissing(below, *copy, source + "\\" + sub);
            !missing.empty()) {
            return missing;
        }
    }
    return std::string();
}

} // namespace

NTSTATUS CNokFileSystem::CopyRemoteTree(FSHANDLE handle, const std::string& oldParent,
                                        const std::string& newParent, const std::string& oldName,
                                        const std::string& newName, const std::string&,
                                        CProgressDialog* dialog, NokTreeCopyMade* made) {
    NokTreeCopyMade own;
    NokTreeCopyMade& m = made != nullptr ? *made : own;
    const std::string source = oldParent + "\\" + oldName;
    const std::string target = newParent + "\\" + newName;
    if (dialog != nullptr) {
        dialog->SetLine(2, "From '" + oldName + "' to '" + newName + "'");
    }
    // The whole tree is listed before anything is copied: what a listing
    // that broke off lacks would never arrive.
    NokTreeListing listing;
    NokTreeBreak broken;
    if (!ListPhoneTree(Api(), handle, 0, source, &listing, &broken)) {
        Log().Write("RENAME: The listing of %s broke off (0x%x %s).", broken.folder.c_str(),
                    broken.result, ConaResultText(broken.result));
        m.missing = broken.folder;
        return STATUS_UNSUCCESSFUL;
    }
    if (m.journal != nullptr) {
        m.journal->MakingFolder(newParent, newName);
    }
    const std::uint32_t folder = Api().CONACreateFolder(handle, newName, newParent);
    if (folder == CONA_OK) {
        m.folders.emplace_back(newParent, newName);
    } else if (m.journal != nullptr) {
        m.journal->NotMade();
    }
    if (folder != CONA_OK && folder != ECONA_FOLDER_ALREADY_EXIST) {
        LogApiError("CopyRemoteTree: CONACreateFolder failed!", folder);
        m.missing = source;
        return CopyFailure(folder);
    }
    NTSTATUS result = CopyListedTree(*this, handle, source, target, listing, dialog, m);
    if (result >= 0) {
        // What arrived, by name and size, against what was to come.
        NokTreeListing arrived;
        if (!ListPhoneTree(Api(), handle, 0, target, &arrived, &broken)) {
            Log().Write("RENAME: The listing of %s broke off (0x%x %s).", broken.folder.c_str(),
                        broken.result, ConaResultText(broken.result));
            m.missing = source;
            result = STATUS_UNSUCCESSFUL;
        } else if (std::string missing = FirstMissing(listing, arrived, source); !missing.empty()) {
            Log().Write("RENAME: %s did not arrive whole in %s.", missing.c_str(), target.c_str());
            m.missing = missing;
            result = STATUS_UNSUCCESSFUL;
        }
    }
    if (result < 0 && made == nullptr) {
        UndoTreeCopy(handle, m);
    }
    return result;
}

bool CNokFileSystem::UndoTreeCopy(FSHANDLE handle, const NokTreeCopyMade& made) {
    bool gone = true;
    for (auto it = made.files.rbegin(); it != made.files.rend(); ++it) {
        const std::uint32_t r = Api().CONADeleteFile(handle, it->second, it->first);
        gone = gone && (r == CONA_OK || IsPhoneItemGone(r));
    }
    for (auto it = made.folders.rbegin(); it != made.folders.rend(); ++it) {
        const std::uint32_t r =
            Api().CONADeleteFolder(handle, it->second, CONA_DELETE_FOLDER_EMPTY, it->first);
        gone = gone && (r == CONA_OK || IsPhoneItemGone(r));
    }
    return gone;
}

NTSTATUS CNokFileSystem::MoveTreeByCopy(FSHANDLE handle, const std::string& oldParent,
                                        const std::string& newParent, const std::string& oldName,
                                        const std::string& newName, const std::string& drivePart,
                                        CProgressDialog* dialog) {
    const std::string source = oldParent + "\\" + oldName;
    const std::string target = newParent + "\\" + newName;
    // What the copy makes is noted on the drive first, so that a copy cut
    // short by the end of the process is taken back at the next connect.
    CNokMoveJournal journal(TransferFolder(), source, target);
    NokTreeCopyMade made;
    made.journal = &journal;
    NTSTATUS result =
        CopyRemoteTree(handle, oldParent, newParent, oldName, newName, drivePart, dialog, &made);
    if (result >= 0) {
        journal.Whole();
        bool began = false;
        const std::uint32_t removed =
            DeletePhoneTree(*this, handle, oldParent, oldName, nullptr, false, &began);
        if (removed == CONA_OK || IsPhoneItemGone(removed)) {
            return STATUS_SUCCESS;
        }
        if (began) {
            // Everything is in its new place; what the phone kept of the old
            // folder comes to the drive with the next listing.
            Log().Write("RENAME: %s arrived whole as %s, but the phone kept part of %s (0x%x %s).",
                        source.c_str(), target.c_str(), source.c_str(), removed,
                        ConaResultText(removed));
            return STATUS_UNSUCCESSFUL;
        }
        made.missing = source;
        result = STATUS_UNSUCCESSFUL;
    }
    if (!UndoTreeCopy(handle, made)) {
        journal.Keep(); // taken back at the next connect
    }
    if (result == STATUS_CANCELLED) {
        Log().Write("RENAME: The move of %s to %s was cancelled; %s stays whole on the phone.",
                    source.c_str(), target.c_str(), source.c_str());
    } else {
        Log().Write("RENAME: %s was not moved to %s: %s did not arrive; %s stays whole on the "
                    "phone.",
                    source.c_str(), target.c_str(),
                    made.missing.empty() ? source.c_str() : made.missing.c_str(), source.c_str());
    }
    return result;
}

NTSTATUS CNokFileSystem::RenameTreeCaseByCopy(FSHANDLE handle, const std::string& parent,
                                              const std::string& oldName,
                                              const std::string& newName,
                                              const std::string& drivePart,
                                              CProgressDialog* dialog) {
    // A copy straight into the other spelling would be a copy of the folder
    // into itself, and the removal of the old spelling would then take the
    // tree. The name between is one a listing shows, should the tree ever
    // stay there.
    const std::string between = NewTransferName().substr(1);
    NTSTATUS result = MoveTreeByCopy(handle, parent, parent, oldName, between, drivePart, dialog);
    if (result < 0) {
        return result;
    }
    result = MoveTreeByCopy(handle, parent, parent, between, newName, drivePart, dialog);
    if (result >= 0) {
        return result;
    }
    // Back under its old name, also after a cancel of the second step.
    if (MoveTreeByCopy(handle, parent, parent, between, oldName, drivePart, nullptr) < 0) {
        Log().Write("RENAME: %s\\%s stays on the phone as %s\\%s.", parent.c_str(), oldName.c_str(),
                    parent.c_str(), between.c_str());
    } else {
        Log().Write("RENAME: %s\\%s was not renamed to %s; it stays whole on the phone.",
                    parent.c_str(), oldName.c_str(), newName.c_str());
    }
    return result;
}

} // namespace kestrune
