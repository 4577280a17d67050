/*
 * Reads an item's three local times from a file search's current entry; a time the search lacks
 * becomes a default CTime.
 */
#include "kestrune/core/mirror/CAbstractFileObject.h"

#include "common/filefind/CFileFind.h"

namespace kestrune {

void CAbstractFileObject::SetTimesFromFind(const CFileFind& find) {
    CTime t;
    localCreationTime_ = find.GetCreationTime(t) ? t : CTime();
    localLastAccessTime_ = find.GetLastAccessTime(t) ? t : CTime();
    localLastWriteTime_ = find.GetLastWriteTime(t) ? t : CTime();
}

} // namespace kestrune
