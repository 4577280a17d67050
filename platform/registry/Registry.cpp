/*
 * Implements the Win32-style registry calls over per-hive databases. Each call turns its handle
 * into a KeyRef with reg::LookupKey and checks the handle's rights. It then runs one lambda inside
 * hive->Run, with true for writing, and that lambda gets the HiveDb. Inside it, Locate turns the
 * ref into a key id and Walk follows the path components below it. Results are gathered into
 * locals inside the lambda and reach the caller's outputs only after Run returns ERROR_SUCCESS.
 * HKEY_CLASSES_ROOT has no id of its own: Locate reaches Software\Classes from the current-user
 * root on every call.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/KeyHandles.h"
#include "platform/registry/KeyName.h"

#include <cstring>
#include <functional>

namespace kestrune {

using reg::FoldName;
using reg::HiveDb;
using reg::KeyRef;

namespace {

constexpr LONG Err(DWORD e) {
    return static_cast<LONG>(e);
}

// A null name or subKey becomes an empty view, so null and "" behave alike everywhere: the default
// value, or key itself.
std::string_view View(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// The key a handle stands for, inside a call's transaction. HKEY_CLASSES_ROOT
// is HKEY_CURRENT_USER\Software\Classes, created on demand when create is set.
LONG Locate(HiveDb& db, const KeyRef& ref, bool create, std::int64_t& id) {
    // A classes-root ref carries no usable id, so the two levels are looked up from the hive root
    // each time. With create false and Classes missing, the result is ERROR_FILE_NOT_FOUND, which
    // callers treat as "absent".
    if (ref.classesRoot) {
        id = reg::kRootKeyId;
        for (const char* name : {"Software", "Classes"}) {
            std::int64_t child = db.FindChild(id, FoldName(name));
            if (child == 0) {
                if (!create)
                    return Err(ERROR_FILE_NOT_FOUND);
                // AddChild gets both the name as given, to keep its case, and the folded name,
                // which is used for lookup.
                child = db.AddChild(id, name, FoldName(name));
            }
            id = child;
        }
        return ERROR_SUCCESS;
    }
    // An ordinary handle carries its key id directly; if that key was deleted after the handle was
    // opened, the result is ERROR_KEY_DELETED (1018).
    id = ref.id;
    return db.KeyExists(id) ? ERROR_SUCCESS : Err(ERROR_KEY_DELETED);
}

// Follows names down from id; creates missing levels when created is given
// (and counts them there), else gives 2 for a missing one.
LONG Walk(HiveDb& db, std::int64_t& id, const std::vector<std::string>& names, int* created) {
    for (const auto& name : names) {
        const std::string fold = FoldName(name);
        std::int64_t child = db.FindChild(id, fold);
        // FindChild returns 0 for no match. Example: names {"a","b"} with only "a" present. With
        // created given, "b" is added, *created becomes 1 and id ends at "b". With created null,
        // the result is 2 and id is left at "a".
        if (child == 0) {
            if (!created)
                return Err(ERROR_FILE_NOT_FOUND);
            child = db.AddChild(id, name, fold);
            // Counting lets RegCreateKeyEx report the disposition and require KEY_CREATE_SUB_KEY
            // only when a level was really added. Levels that Locate adds under HKEY_CLASSES_ROOT
            // are not counted.
            ++*created;
        }
        id = child;
    }
    return ERROR_SUCCESS;
}

// The key a handle stands for and the names of a path below it.
LONG LookupPath(HKEY key, const char* subKey, KeyRef& ref, std::vector<std::string>& names) {
    // The handle is checked before the path, so an invalid handle is reported ahead of a malformed
    // subKey.
    const LONG e = reg::LookupKey(key, ref);
    if (e != ERROR_SUCCESS)
        return e;
    // A trailing backslash is accepted; a leading or doubled one gives ERROR_BAD_PATHNAME (161).
    return reg::SplitKeyPath(View(subKey), names);
}

// The existing key names leads to below a handle's key, inside a call's
// transaction.
LONG LocatePath(HiveDb& db, const KeyRef& ref, const std::vector<std::string>& names,
                std::int64_t& id) {
    // Never creates anything: both Locate and Walk run in their look-up-only form.
    const LONG r = Locate(db, ref, false, id);
    return r == ERROR_SUCCESS ? Walk(db, id, names, nullptr) : r;
}

// Runs read on the key a handle opened with need among its rights, in a
// read transaction. An absent Software\Classes behind HKEY_CLASSES_ROOT
// answers absent (it reads as an empty key).
LONG ReadKey(HKEY key, REGSAM need, DWORD absent,
             const std::function<LONG(HiveDb&, std::int64_t)>& read) {
    KeyRef ref;
    const LONG e = reg::LookupKey(key, ref);
    if (e != ERROR_SUCCESS)
        return e;
    // Rights are checked before any transaction is started.
    if (!(ref.access & need))
        return Err(ERROR_ACCESS_DENIED);
    return ref.hive->Run(false, [&](HiveDb& db) {
        std::int64_t id;
        const LONG r = Locate(db, ref, false, id);
        // Only a classes-root ref can yield ERROR_FILE_NOT_FOUND here. Enumeration passes
        // ERROR_NO_MORE_ITEMS, so an absent Classes ends at index 0 like an empty key. ReadAll
        // passes ERROR_SUCCESS, so read is skipped and the outputs keep their initial values.
        if (r == ERROR_FILE_NOT_FOUND)
            return Err(absent);
        if (r != ERROR_SUCCESS)
            return r;
        return read(db, id);
    });
}

// Copies a value into a caller's buffer with the Win32 size rules.
LONG CopyData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* cbData) {
    // The byte count is narrowed to DWORD before it is compared with the caller's size.
    const DWORD size = static_cast<DWORD>(bytes.size());
    // Null data is the size query, and cbData may be null too then. Callers have already refused
    // non-null data with a null cbData.
    if (!data) {
        if (cbData)
            *cbData = size;
        return ERROR_SUCCESS;
    }
    // Example: a 6-byte value with *cbData 4 gives 234 (ERROR_MORE_DATA), sets *cbData to 6 and
    // copies nothing.
    if (*cbData < size) {
        *cbData = size;
        return Err(ERROR_MORE_DATA);
    }
    // An empty vector may have a null data(), and memcpy from a null pointer is undefined even for
    // zero bytes.
    if (size)
        std::memcpy(data, bytes.data(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer: *cch is its size with the NUL.
LONG CopyName(const std::string& name, char* buf, DWORD* cch) {
    // Example: for "abc", need is 4. *cch 3 gives 234 with *cch set to 4. *cch 4 copies the 4
    // bytes including the NUL and sets *cch to 3.
    const DWORD need = static_cast<DWORD>(name.size()) + 1;
    if (*cch < need) {
        *cch = need;
        return Err(ERROR_MORE_DATA);
    }
    std::memcpy(buf, name.c_str(), need);
    *cch = need - 1;
    return ERROR_SUCCESS;
}

// Keys store no class. The class string is emptied only when the buffer has room for the NUL, and
// its length is always reported as 0.
void ClearClass(char* keyClass, DWORD* cchClass) {
    if (cchClass) {
        if (keyClass && *cchClass > 0)
            keyClass[0] = '\0';
        *cchClass = 0;
    }
}

} // namespace

// The reserved, class, options and security arguments are accepted and ignored.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD, const char*, DWORD, REGSAM desired,
                       const void*, HKEY* result, DWORD* disposition) {
    if (!result)
        return Err(ERROR_INVALID_PARAMETER);
    KeyRef parent;
    std::vector<std::string> names;
    LONG e = LookupPath(key, subKey, parent, names);
    if (e != ERROR_SUCCESS)
        return e;
    // The new handle gets the normalized desired rights, not the parent's rights. It shares the
    // parent's hive, and its id is filled in inside the transaction.
    const REGSAM access = reg::NormalizeAccess(desired);
    KeyRef opened{parent.hive, 0, access, false, false};
    int created = 0;
    // In a hive that cannot be written, only a read transaction is run.
    if (!parent.hive->Writable()) {
        // Only an existing key can be "created", and only for reading.
        e = parent.hive->Run(false,
                             [&](HiveDb& db) { return LocatePath(db, parent, names, opened.id); });
        // A missing path gives ERROR_ACCESS_DENIED rather than 2, because creating it would need a
        // write. An existing key opened for reading succeeds with created left at 0.
        if (e == ERROR_FILE_NOT_FOUND || (e == ERROR_SUCCESS && reg::WantsWrite(access)))
            return Err(ERROR_ACCESS_DENIED);
    } else {
        e = parent.hive->Run(true, [&](HiveDb& db) {
            std::int64_t id;
            // With create set, Software\Classes behind HKEY_CLASSES_ROOT is made on demand.
            LONG r = Locate(db, parent, true, id);
            if (r != ERROR_SUCCESS)
                return r;
            if ((r = Walk(db, id, names, &created)) != ERROR_SUCCESS)
                return r;
            // The check follows Walk, so opening a path that already exists needs no
            // KEY_CREATE_SUB_KEY on the parent.
            if (created > 0 && !(parent.access & KEY_CREATE_SUB_KEY))
                return Err(ERROR_ACCESS_DENIED);
            opened.id = id;
            // Every return is wrapped in Err so all returns of the lambda have type LONG, as
            // return type deduction requires.
            return Err(ERROR_SUCCESS);
        });
    }
    if (e != ERROR_SUCCESS)
        return e;
    *result = reg::AddKey(std::move(opened));
    if (disposition)
        *disposition = created > 0 ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Existence is checked before writability, so a missing key gives 2 even when write access is
// asked for in a read-only hive. The parent handle's own rights are not consulted.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD, REGSAM desired, HKEY* result) {
    if (!result)
        return Err(ERROR_INVALID_PARAMETER);
    KeyRef parent;
    std::vector<std::string> names;
    LONG e = LookupPath(key, subKey, parent, names);
    if (e != ERROR_SUCCESS)
        return e;
    const REGSAM access = reg::NormalizeAccess(desired);
    KeyRef opened{parent.hive, 0, access, false, false};
    e = parent.hive->Run(false,
                         [&](HiveDb& db) { return LocatePath(db, parent, names, opened.id); });
    if (e != ERROR_SUCCESS)
        return e;
    if (reg::WantsWrite(access) && !parent.hive->Writable())
        return Err(ERROR_ACCESS_DENIED);
    *result = reg::AddKey(std::move(opened));
    return ERROR_SUCCESS;
}

// Predefined keys are not in the handle table, so closing one returns success. Any other handle
// that is not open gives 6.
LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return reg::RemoveKey(key) ? ERROR_SUCCESS : Err(ERROR_INVALID_HANDLE);
}

LSTATUS RegGetValueBytes(HKEY key, std::string_view valueName, DWORD& type,
                         std::vector<BYTE>& data) {
    KeyRef ref;
    LONG e = reg::LookupKey(key, ref);
    if (e != ERROR_SUCCESS)
        return e;
    // When HKEY_CLASSES_ROOT has no Software\Classes, Locate gives the same 2 as a missing value.
    if (!(ref.access & KEY_QUERY_VALUE))
        return Err(ERROR_ACCESS_DENIED);
    const std::string fold = FoldName(valueName);
    DWORD t = 0;
    std::vector<BYTE> bytes;
    e = ref.hive->Run(false, [&](HiveDb& db) {
        std::int64_t id;
        LONG r = Locate(db, ref, false, id);
        if (r != ERROR_SUCCESS)
            return r;
        return db.GetValue(id, fold, t, bytes) ? Err(ERROR_SUCCESS) : Err(ERROR_FILE_NOT_FOUND);
    });
    if (e != ERROR_SUCCESS)
        return e;
    // type and data are assigned only on success; on failure the caller's values are left
    // unchanged.
    type = t;
    data = std::move(bytes);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data,
                        DWORD* cbData) {
    // This is checked before any lookup, so a bad buffer pair is reported even for an invalid
    // handle.
    if (data && !cbData)
        return Err(ERROR_INVALID_PARAMETER);
    DWORD t = 0;
    std::vector<BYTE> bytes;
    const LONG e = RegGetValueBytes(key, View(valueName), t, bytes);
    if (e != ERROR_SUCCESS)
        return e;
    // The type is written before CopyData, so a size query or a 234 still reports it.
    if (type)
        *type = t;
    return CopyData(bytes, data, cbData);
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data,
                      DWORD cbData) {
    // Null data with cbData 0 is allowed and stores an empty value.
    if (!data && cbData > 0)
        return Err(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    LONG e = reg::LookupKey(key, ref);
    if (e != ERROR_SUCCESS)
        return e;
    if (!(ref.access & KEY_SET_VALUE))
        return Err(ERROR_ACCESS_DENIED);
    const std::string_view name = View(valueName);
    if ((e = reg::CheckValueName(name)) != ERROR_SUCCESS)
        return e;
    const std::string fold = FoldName(name);
    return ref.hive->Run(true, [&](HiveDb& db) {
        std::int64_t id;
        // Locate runs with create set, so writing a value through HKEY_CLASSES_ROOT creates
        // Software\Classes.
        const LONG r = Locate(db, ref, true, id);
        if (r != ERROR_SUCCESS)
            return r;
        // Both the name as given and its folded form are passed, so the stored name keeps its case
        // and lookups ignore case.
        db.SetValue(id, name, fold, type, data, cbData);
        return Err(ERROR_SUCCESS);
    });
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName) {
    KeyRef ref;
    LONG e = reg::LookupKey(key, ref);
    if (e != ERROR_SUCCESS)
        return e;
    if (!(ref.access & KEY_SET_VALUE))
        return Err(ERROR_ACCESS_DENIED);
    // Deletion folds the name but does not run CheckValueName; a name that is too long simply
    // matches nothing and gives 2.
    const std::string fold = FoldName(View(valueName));
    return ref.hive->Run(true, [&](HiveDb& db) {
        std::int64_t id;
        const LONG r = Locate(db, ref, false, id);
        if (r != ERROR_SUCCESS)
            return r;
        return db.DeleteValue(id, fold) ? Err(ERROR_SUCCESS) : Err(ERROR_FILE_NOT_FOUND);
    });
}

LSTATUS RegDeleteKey(HKEY key, const char* subKey) {
    // A null subKey is refused here, whereas RegDeleteTree accepts one.
    if (!subKey)
        return Err(ERROR_INVALID_PARAMETER);
    KeyRef ref;
    std::vector<std::string> names;
    const LONG e = LookupPath(key, subKey, ref, names);
    if (e != ERROR_SUCCESS)
        return e;
    // An empty path on a predefined key would delete a hive's top key, so it is refused before any
    // transaction.
    if (names.empty() && ref.predefined)
        return Err(ERROR_ACCESS_DENIED);
    return ref.hive->Run(true, [&](HiveDb& db) {
        std::int64_t id;
        const LONG r = LocatePath(db, ref, names, id);
        if (r != ERROR_SUCCESS)
            return r;
        // The root and any key with subkeys are refused with 5, leaving open handles to them
        // valid.
        if (id == reg::kRootKeyId || db.HasChildren(id))
            return Err(ERROR_ACCESS_DENIED);
        db.DeleteKey(id);
        return Err(ERROR_SUCCESS);
    });
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey) {
    KeyRef ref;
    std::vector<std::string> names;
    const LONG e = LookupPath(key, subKey, ref, names);
    if (e != ERROR_SUCCESS)
        return e;
    return ref.hive->Run(true, [&](HiveDb& db) {
        std::int64_t id;
        const LONG r = LocatePath(db, ref, names, id);
        if (r != ERROR_SUCCESS)
            return r;
        // The flag is true for a null or an empty subKey alike, since both split to no names.
        db.DeleteTree(id, names.empty());
        return Err(ERROR_SUCCESS);
    });
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, char* keyClass,
                     DWORD* cchClass, FILETIME* lastWriteTime) {
    // The name buffer and its size are required; the class and time outputs are optional.
    if (!name || !cchName)
        return Err(ERROR_INVALID_PARAMETER);
    std::string found;
    const LONG e =
        ReadKey(key, KEY_ENUMERATE_SUB_KEYS, ERROR_NO_MORE_ITEMS, [&](HiveDb& db, std::int64_t id) {
            return db.ChildAt(id, index, found) ? Err(ERROR_SUCCESS) : Err(ERROR_NO_MORE_ITEMS);
        });
    if (e != ERROR_SUCCESS)
        return e;
    // The class and the time are filled before CopyName, so they are set even when the name does
    // not fit and 234 is returned.
    ClearClass(keyClass, cchClass);
    if (lastWriteTime)
        *lastWriteTime = FILETIME{};
    return CopyName(found, name, cchName);
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName, DWORD*,
                     DWORD* type, BYTE* data, DWORD* cbData) {
    // CopyName runs before CopyData. A name that is too small returns 234 with type and data
    // untouched. Data that is too small returns 234 after the name and type were written.
    if (!valueName || !cchValueName || (data && !cbData))
        return Err(ERROR_INVALID_PARAMETER);
    reg::ValueRow row;
    LONG e = ReadKey(key, KEY_QUERY_VALUE, ERROR_NO_MORE_ITEMS, [&](HiveDb& db, std::int64_t id) {
        return db.ValueAt(id, index, row) ? Err(ERROR_SUCCESS) : Err(ERROR_NO_MORE_ITEMS);
    });
    if (e != ERROR_SUCCESS)
        return e;
    if ((e = CopyName(row.name, valueName, cchValueName)) != ERROR_SUCCESS)
        return e;
    if (type)
        *type = row.type;
    return CopyData(row.data, data, cbData);
}

namespace {

// Runs a read of everything in key; an absent Software\Classes reads as empty.
LONG ReadAll(HKEY key, REGSAM need, const std::function<void(HiveDb&, std::int64_t)>& read) {
    // Passing ERROR_SUCCESS as the absent code lets a missing Software\Classes read as an empty
    // key.
    return ReadKey(key, need, ERROR_SUCCESS, [&](HiveDb& db, std::int64_t id) {
        read(db, id);
        return Err(ERROR_SUCCESS);
    });
}

} // namespace

LSTATUS RegGetSubKeyNames(HKEY key, std::vector<std::string>& names) {
    std::vector<std::string> found;
    const LONG e = ReadAll(key, KEY_ENUMERATE_SUB_KEYS,
                           [&](HiveDb& db, std::int64_t id) { found = db.Children(id); });
    if (e == ERROR_SUCCESS)
        names = std::move(found);
    return e;
}

LSTATUS RegGetValues(HKEY key, std::vector<RegNamedValue>& values) {
    std::vector<RegNamedValue> found;
    const LONG e = ReadAll(key, KEY_QUERY_VALUE, [&](HiveDb& db, std::int64_t id) {
        // Values returns rows by value, so their names and data are moved rather than copied.
        for (auto& row : db.Values(id))
            found.push_back(RegNamedValue{std::move(row.name), {row.type, std::move(row.data)}});
    });
    if (e == ERROR_SUCCESS)
        values = std::move(found);
    return e;
}

LSTATUS RegQueryInfoKey(HKEY key, char* keyClass, DWORD* cchClass, DWORD*, DWORD* subKeys,
                        DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                        DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                        FILETIME* lastWriteTime) {
    reg::KeyInfo info;
    // KEY_QUERY_VALUE alone is enough here, even though subkey counts are reported too.
    const LONG e =
        ReadAll(key, KEY_QUERY_VALUE, [&](HiveDb& db, std::int64_t id) { info = db.Info(id); });
    if (e != ERROR_SUCCESS)
        return e;
    ClearClass(keyClass, cchClass);
    // The first element spells std::pair so the list deduces pairs of DWORD* and DWORD, and
    // DWORD{0} keeps the constant entries of that type. Each non-null output gets its value; the
    // class length and security size are always 0.
    for (auto [out, v] : {std::pair{subKeys, info.subKeys},
                          {maxSubKeyLen, info.maxSubKeyLen},
                          {maxClassLen, DWORD{0}},
                          {values, info.values},
                          {maxValueNameLen, info.maxValueNameLen},
                          {maxValueLen, info.maxValueLen},
                          {securityDescriptor, DWORD{0}}})
        if (out)
            *out = v;
    if (lastWriteTime)
        *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS RegCheckHive(HKEY root, std::string* path) {
    if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE && root != HKEY_CLASSES_ROOT)
        return Err(ERROR_INVALID_HANDLE);
    // HKEY_CLASSES_ROOT maps to the current-user hive because it lives inside it.
    const auto hive = reg::Hive::Get(root == HKEY_LOCAL_MACHINE ? reg::HiveKind::LocalMachine
                                                                : reg::HiveKind::CurrentUser);
    // The path is filled before Check, so the caller learns which file it is even when the check
    // fails.
    if (path != nullptr)
        *path = hive->Path();
    return hive->Check();
}

bool RegHiveWritable(HKEY root, std::string* path) {
    // Any other handle yields false rather than an error code.
    if (root != HKEY_CURRENT_USER && root != HKEY_LOCAL_MACHINE && root != HKEY_CLASSES_ROOT)
        return false;
    const auto hive = reg::Hive::Get(root == HKEY_LOCAL_MACHINE ? reg::HiveKind::LocalMachine
                                                                : reg::HiveKind::CurrentUser);
    if (path != nullptr)
        *path = hive->Path();
    return hive->Writable();
}

} // namespace kestrune
