/*
 * Drains an open listing into NokFolderContent, folders first and then files, and keeps in end the
 * result code that stopped the last loop.
 */
#include "kestrune/phone/nokfs/NokFolderNames.h"

#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

bool NokFolderContent::Whole() const {
    return end == ECONA_ALL_LISTED;
}

NokFolderContent ReadFolderContent(ConaApi& api, FINDHANDLE find) {
    NokFolderContent content;
    for (;;) {
        ConaFolderInfo info;
        if (const std::uint32_t r = api.CONAFindNextFolder(find, &info); r != CONA_OK) {
            content.end = r;
            break;
        }
        content.folders.emplace_back(info.name != nullptr ? info.name : "");
        api.CONAFreeFolderInfoStructure(&info);
    }
    // Files are read only after all folders came; a folder failure returns with files empty and
    // end holding that failure.
    if (!content.Whole()) {
        return content;
    }
    for (;;) {
        ConaFileInfo info;
        if (const std::uint32_t r = api.CONAFindNextFile(find, &info); r != CONA_OK) {
            content.end = r;
            break;
        }
        content.files.push_back({info.name != nullptr ? info.name : "", info.size});
        api.CONAFreeFileInfoStructure(&info);
    }
    return content;
}

} // namespace kestrune
