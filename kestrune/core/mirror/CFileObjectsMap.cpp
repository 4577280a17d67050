/*
 * Holds one folder's entries as owning pointers keyed by name. Adding or replacing an entry sets
 * its parent back-pointer and name, and removing one hands ownership out with the parent cleared.
 * Serial numbers come from one process-wide counter. The remaining methods only read the entries:
 * the bytes of files with a sync action, and the first free numbered variant of a name.
 */
#include "kestrune/core/mirror/CFileObjectsMap.h"

#include <atomic>
#include <utility>

#include "kestrune/core/mirror/CFileObject.h"

namespace kestrune {

namespace {

// The counter is atomic, so maps made on different threads still get distinct serials; the first
// map gets 1.
std::atomic<std::uint64_t> g_mapSerials{0};

} // namespace

CFileObjectsMap::CFileObjectsMap(CFileSystemMap* owner) : owner_(owner), serial_(++g_mapSerials) {}

CFileObjectsMap::~CFileObjectsMap() = default;

CFileObject* CFileObjectsMap::AddObject(const std::string& name,
                                        std::unique_ptr<CFileObject> object) {
    if (object == nullptr) {
        return nullptr;
    }
    CFileObject* raw = object.get();
    // operator[] makes an empty slot when name is new.
    std::unique_ptr<CFileObject>& slot = entries_[name];
    // The entry holds the new object before the one it replaces goes.
    std::unique_ptr<CFileObject> replaced = std::exchange(slot, std::move(object));
    // Any replaced object is destroyed when replaced leaves scope, after the new entry is fully
    // set up.
    raw->SetParent(this);
    raw->SetName(name);
    return raw;
}

void CFileObjectsMap::Adopt(const std::string& name, CFileObject* object) {
    std::unique_ptr<CFileObject>& slot = entries_[name];
    std::unique_ptr<CFileObject> replaced =
        std::exchange(slot, std::unique_ptr<CFileObject>(object));
    object->SetParent(this);
    object->SetName(name);
}

std::unique_ptr<CFileObject> CFileObjectsMap::RemoveObject(const std::string& name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        return nullptr;
    }
    std::unique_ptr<CFileObject> object = std::move(it->second);
    entries_.erase(it);
    object->SetParent(nullptr);
    return object;
}

CFileObject* CFileObjectsMap::FindObject(const std::string& name) const {
    auto it = entries_.find(name);
    return it != entries_.end() ? it->second.get() : nullptr;
}

std::uint64_t CFileObjectsMap::GetPendingTransferSize() const {
    std::uint64_t total = 0;
    for (const auto& [name, object] : entries_) {
        // Folders and files whose action is None add nothing. Sizes 100 and 20 with actions plus
        // 5000 without give 120.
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
    // "x.tar.gz" gives title "x.tar" and ext ".gz", hence "x.tar(1).gz". "b" has no dot and gives
    // "b(1)". ".profile" gives an empty title, hence "(1).profile".
    const std::string title = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // When all 1000 candidates are taken, name is left unchanged.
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
        // Dots stay part of a folder's name: "v1.2" becomes "v1.2(1)".
        std::string candidate = name + "(" + std::to_string(i) + ")";
        if (entries_.find(candidate) == entries_.end()) {
            name = std::move(candidate);
            return 1;
        }
    }
    return 0;
}

} // namespace kestrune
