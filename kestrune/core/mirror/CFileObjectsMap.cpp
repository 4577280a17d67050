#include "kestrune/core/mirror/CFileObjectsMap.h"

#include <vector>

#include "kestrune/core/mirror/CFileObject.h"

namespace kestrune {

CFileObjectsMap::CFileObjectsMap(CFileSystemMap* owner) : owner_(owner) {}

CFileObjectsMap::~CFileObjectsMap() {
    // Take the entries out first, so no object's destructor walks a table
    // that is being torn down.
    Entries entries;
    entries.swap(entries_);
    for (auto& [name, object] : entries) {
        object->SetParent(nullptr);
        delete object;
    }
}

void CFileObjectsMap::AddObject(const std::string& name, CFileObject* object) {
    if (object == nullptr) {
        return;
    }
    // An object sits in at most one map, under one name.
    CFileObjectsMap* oldParent = object->GetParent();
    if (oldParent != nullptr) {
        oldParent->RemoveObject(object->GetName(), object);
    }
    CFileObject* replaced = nullptr;
    auto it = entries_.find(name);
    if (it != entries_.end()) {
        if (it->second != object) {
            replaced = it->second;
        }
        it->second = object;
    } else {
        entries_.emplace(name, object);
    }
    object->SetParent(this);
    object->SetName(name);
    if (replaced != nullptr) {
        // Detached first, so its destructor cannot take out its successor.
        replaced->SetParent(nullptr);
        delete replaced;
    }
}

void CFileObjectsMap::RemoveObject(const std::string& name) {
    entries_.erase(name);
}

void CFileObjectsMap::RemoveObject(const std::string& name, const CFileObject* expected) {
    auto it = entries_.find(name);
    if (it != entries_.end() && it->second == expected) {
        entries_.erase(it);
    }
}

CFileObject* CFileObjectsMap::FindObject(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() ? it->second : nullptr;
}

std::uint64_t CFileObjectsMap::GetPendingTransferSize() const {
    std::uint64_t total = 0;
    for (const auto& [name, object] : entries_) {
        if (!object->IsFolder() && object->GetSyncAction() != SyncTarget::None) {
            total += object->GetSize();
        }
    }
    return total;
}

int CFileObjectsMap::MakeUniqueFileName(std::string& name) const {
    // Title and extension as the Windows path splitter gives them: the
    // extension runs from the last "." of the name.
    const std::size_t dot = name.rfind('.');
    const std::string title = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int i = 1; i <= 1000; ++i) {
        std::string candidate = title + "(" + std::to_string(i) + ")" + ext;
        if (entries_.find(candidate) == entries_.end()) {
            name = std::move(candidate);
            return 1;
        }
    }
    return 0;
}

int CFileObjectsMap::MakeUniqueFolderName(std::string& name) const {
    for (int i = 1; i <= 1000; ++i) {
        std::string candidate = name + "(" + std::to_string(i) + ")";
        if (entries_.find(candidate) == entries_.end()) {
            name = std::move(candidate);
            return 1;
        }
    }
    return 0;
}

} // namespace kestrune
