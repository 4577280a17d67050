#include "kestrune/phone/nokfs/NokCaseTwins.h"

#include <map>
#include <set>

#include "kestrune/phone/nokfs/CNokFind.h"
#include "kestrune/phone/nokfs/NokFolderNames.h"
#include "platform/paths/FindFiles.h"

namespace kestrune {

std::vector<HeldTwin> FindHeldCaseTwins(const std::vector<std::string>& phoneNames,
                                        const std::vector<std::string>& candidates) {
    if (candidates.empty()) {
        return {}; // as a rule: every item of the drive is one the phone listed
    }
    const std::set<std::string> listed(phoneNames.begin(), phoneNames.end());
    std::map<std::u32string, std::string> onPhone;
    for (const std::string& name : phoneNames) {
        onPhone.emplace(paths::FoldedName(name), name);
    }
    // For each folded name the phone did not list, the candidate that goes:
    // the first in byte order.
    std::map<std::u32string, std::string> goes;
    for (const std::string& name : candidates) {
        const std::u32string key = paths::FoldedName(name);
        if (onPhone.count(key) != 0) {
            continue;
        }
        auto [it, added] = goes.emplace(key, name);
        if (!added && name < it->second) {
            it->second = name;
        }
    }
    std::vector<HeldTwin> held;
    for (const std::string& name : candidates) {
        if (listed.count(name) != 0) {
            continue; // the phone's own spelling of the name: its item, no twin
        }
        const std::u32string key = paths::FoldedName(name);
        if (const auto phone = onPhone.find(key); phone != onPhone.end()) {
            held.push_back({name, phone->second});
        } else if (const std::string& first = goes[key]; first != name) {
            held.push_back({name, first});
        }
    }
    return held;
}

OtherSpelling FindOtherSpelling(ConaApi& api, FSHANDLE handle, const std::string& phoneFolder,
                                const std::string& name) {
    CNokFind find(api, handle, 0, phoneFolder);
    if (!find.IsOpen()) {
        return OtherSpelling::Unknown;
    }
    const NokFolderContent content = ReadFolderContent(api, find.Handle());
    find.End();
    if (!content.Whole()) {
        return OtherSpelling::Unknown; // what it lacks may be just that
    }
    const auto other = [&name](const std::string& entry) {
        return entry != name && paths::SameNameIgnoringCase(entry, name);
    };
    for (const std::string& entry : content.folders) {
        if (other(entry)) {
            return OtherSpelling::Held;
        }
    }
    for (const NokListedFile& entry : content.files) {
        if (other(entry.name)) {
            return OtherSpelling::Held;
        }
    }
    return OtherSpelling::None;
}

} // namespace kestrune
