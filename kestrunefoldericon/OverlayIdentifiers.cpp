/*
 * Implements the shell overlay identifier for three sync states, one class per traits type.
 * IsMemberOf gives S_OK only when the overlay driver is present, the path is not on drive C, and
 * its sync record loads and satisfies Traits::Member; GetOverlayInfo names this module's own file
 * and Traits::iconIndex as the icon; GetPriority reports 0. Traits::filesOnly decides whether
 * folders are refused before the record is read.
 */
#include "kestrunefoldericon/OverlayIdentifiers.h"

#include "common/shellext/DriverProbe.h"
#include "common/shellext/SyncRecordIo.h"
#include "platform/shell/ShellServices.h"

#include <cstring>

namespace kestrune::foldericon {

// Only the drive letter is looked at: "c:" or "C:" at the start; null gives false.
bool IsOnDriveC(const char* path) {
    return path && (path[0] == 'c' || path[0] == 'C') && path[1] == ':';
}

template <class Traits> HRESULT COverlayIdentifier<Traits>::IsMemberOf(const char* path, DWORD) {
    if (!this->DriverPresent() || !path)
        return S_FALSE;
    const std::string item = path;
    if (Traits::filesOnly) {
        if (shellext::PathIsDirectory(item) || IsOnDriveC(path))
            return S_FALSE;
        SyncRecord record;
        if (!shellext::LoadSyncRecord(item, record, false))
            return S_FALSE;
        return Traits::Member(record) ? S_OK : S_FALSE;
    }
    const bool isFolder = shellext::PathIsDirectory(item);
    if (IsOnDriveC(path))
        return S_FALSE;
    SyncRecord record;
    if (!shellext::LoadSyncRecord(item, record, isFolder))
        return S_FALSE;
    return Traits::Member(record) ? S_OK : S_FALSE;
}

template <class Traits>
HRESULT COverlayIdentifier<Traits>::GetOverlayInfo(char* iconFile, int size, int* index,
                                                   DWORD* flags) {
    if (!this->DriverPresent())
        return S_FALSE;
    if (iconFile && size > 0) {
        const std::string module = shell::ModulePathOf(reinterpret_cast<const void*>(&IsOnDriveC));
        // Copies at most size - 1 characters and always terminates, e.g. a size of 10 keeps 9
        // characters of a longer path.
        const std::size_t n =
            std::min<std::size_t>(module.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(iconFile, module.data(), n);
        iconFile[n] = '\0';
    }
    if (index)
        *index = Traits::iconIndex;
    if (flags)
        *flags = shell::ISIOI_ICONFILE | shell::ISIOI_ICONINDEX;
    return S_OK;
}

template <class Traits> HRESULT COverlayIdentifier<Traits>::GetPriority(int* priority) {
    if (priority)
        *priority = 0;
    return S_OK;
}

template class COverlayIdentifier<FolderIconTraits>;
template class COverlayIdentifier<FileSyncToRemoteTraits>;
template class COverlayIdentifier<FileSyncToLocalTraits>;

} // namespace kestrune::foldericon
