#include "kestrune/phone/nokfs/NokFolderNames.h"

#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

std::vector<std::string> NextFolderNames(ConaApi& api, FINDHANDLE find) {
    std::vector<std::string> names;
    for (;;) {
        ConaFolderInfo info;
        if (api.CONAFindNextFolder(find, &info) != CONA_OK) {
            break;
        }
        names.emplace_back(info.name != nullptr ? info.name : "");
        api.CONAFreeFolderInfoStructure(&info);
    }
    return names;
}

std::vector<std::string> NextFileNames(ConaApi& api, FINDHANDLE find) {
    std::vector<std::string> names;
    for (;;) {
        ConaFileInfo info;
        if (api.CONAFindNextFile(find, &info) != CONA_OK) {
            break;
        }
        names.emplace_back(info.name != nullptr ? info.name : "");
        api.CONAFreeFileInfoStructure(&info);
    }
    return names;
}

} // namespace kestrune
