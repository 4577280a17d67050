/*
 * Keeps a process-wide map from handle values to KeyRef entries behind one mutex, and resolves the
 * three predefined roots without using the map. AddKey hands out handles, LookupKey copies an
 * entry out under the lock, and RemoveKey drops it. NormalizeAccess turns requested masks into the
 * specific rights that WantsWrite tests.
 */
#include "platform/registry/KeyHandles.h"

#include <mutex>
#include <unordered_map>

namespace kestrune::reg {

namespace {

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, KeyRef> keys;
    // Handle values start here and rise by 4 with each AddKey rather than reusing removed ones.
    std::uintptr_t next = 0x1000;
};

Table& Handles() {
    static Table* table = new Table; // lives until exit: handles may be closed late
    return *table;
}

} // namespace

REGSAM NormalizeAccess(REGSAM desired) {
    REGSAM a = desired & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (a & kGenericRead)
        a |= KEY_READ;
    if (a & kGenericWrite)
        a |= KEY_WRITE;
    if (a & (kGenericAll | kMaximumAllowed))
        a |= KEY_ALL_ACCESS;
    // Generic bits are cleared after mapping, so only specific rights remain; e.g. generic read
    // plus KEY_WOW64_64KEY comes back as KEY_READ.
    return a & ~(kGenericRead | kGenericWrite | kGenericAll | kMaximumAllowed);
}

bool WantsWrite(REGSAM access) {
    return (access & kWriteRights) != 0;
}

LONG LookupKey(HKEY key, KeyRef& ref) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        ref = KeyRef{};
        // HKEY_CLASSES_ROOT shares the current-user hive, marked by classesRoot.
        ref.hive =
            Hive::Get(key == HKEY_LOCAL_MACHINE ? HiveKind::LocalMachine : HiveKind::CurrentUser);
        ref.id = kRootKeyId;
        ref.access = KEY_ALL_ACCESS;
        ref.predefined = true;
        ref.classesRoot = key == HKEY_CLASSES_ROOT;
        return ERROR_SUCCESS;
    }
    Table& t = Handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.keys.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == t.keys.end())
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    ref = it->second;
    return ERROR_SUCCESS;
}

HKEY AddKey(KeyRef ref) {
    Table& t = Handles();
    std::lock_guard lock(t.mutex);
    const std::uintptr_t h = t.next;
    t.next += 4;
    t.keys.emplace(h, std::move(ref));
    return reinterpret_cast<HKEY>(h);
}

bool RemoveKey(HKEY key) {
    Table& t = Handles();
    std::lock_guard lock(t.mutex);
    return t.keys.erase(reinterpret_cast<std::uintptr_t>(key)) > 0;
}

} // namespace kestrune::reg
