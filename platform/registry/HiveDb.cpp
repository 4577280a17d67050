/*
 * Stores the keys and values of one hive in two SQLite tables and maps SQLite result codes to
 * Win32 errors. Keys form a tree through parent ids from the root row 1, whose parent is 0; each
 * key and value keeps its name as given beside a fold column that carries lookups and uniqueness.
 * Every HiveDb method prepares a Stmt, binds and steps it, and any failing SQLite call throws
 * SqlError with its code, which Hive::Run catches and turns into a Win32 error and a rollback.
 */
#include "platform/registry/HiveDb.h"

#include "platform/win/Win32Error.h"

#include <sqlite3.h>

namespace kestrune::reg {

// IF NOT EXISTS and INSERT OR IGNORE let the schema run on every open without touching an existing
// hive; UNIQUE(parent, fold) allows one child per folded name, and AUTOINCREMENT keeps ids of
// deleted keys from being handed out again.
const char* const HiveDb::kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_key(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_value(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT OR IGNORE INTO reg_key(id, parent, name, fold) VALUES(1, 0, '', '');
)sql";

LONG Win32FromSqlite(int code) {
    // Extended result codes keep the primary code in their low byte: 517 (SQLITE_BUSY_SNAPSHOT,
    // 0x205) & 0xFF gives 5, SQLITE_BUSY, hence ERROR_BUSY; every I/O error lands in the default.
    switch (code & 0xFF) {
    case SQLITE_OK:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return static_cast<LONG>(ERROR_BUSY);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    case SQLITE_NOMEM:
        return static_cast<LONG>(ERROR_OUTOFMEMORY);
    case SQLITE_FULL:
        return static_cast<LONG>(ERROR_DISK_FULL);
    case SQLITE_CANTOPEN:
        return static_cast<LONG>(ERROR_CANTOPEN);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
        return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    case SQLITE_TOOBIG:
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    default:
        return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
    }
}

namespace {

// One prepared statement with bound parameters.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK)
            throw SqlError{rc};
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, std::int64_t v) {
        Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Stmt& Bind(int i, std::string_view s) {
        // An empty view may have no data pointer, which SQLite would bind as NULL.
        Check(sqlite3_bind_text64(stmt_, i, s.empty() ? "" : s.data(), s.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
        return *this;
    }
    Stmt& BindBlob(int i, const BYTE* data, std::size_t size) {
        static const BYTE kNone = 0;
        // A zero-size value binds a static byte with length 0, giving an empty blob; a null
        // pointer would bind NULL, which the NOT NULL data column rejects.
        Check(sqlite3_bind_blob64(stmt_, i, size ? data : &kNone, size, SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is there.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Any other result, such as a constraint violation or busy, ends the call through
        // SqlError.
        throw SqlError{rc};
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        // The length comes from sqlite3_column_bytes, so a name with an embedded NUL stays whole;
        // a NULL column reads as empty.
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    std::vector<BYTE> Blob(int col) {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

private:
    static void Check(int rc) {
        if (rc != SQLITE_OK)
            throw SqlError{rc};
    }
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

bool HiveDb::KeyExists(std::int64_t id) {
    Stmt s(db_, "SELECT 1 FROM reg_key WHERE id = ?1");
    return s.Bind(1, id).Step();
}

std::int64_t HiveDb::FindChild(std::int64_t parent, std::string_view fold) {
    Stmt s(db_, "SELECT id FROM reg_key WHERE parent = ?1 AND fold = ?2");
    // 0 means no such child; no key row has id 0, since the root is 1 and AUTOINCREMENT counts up
    // from there.
    return s.Bind(1, parent).Bind(2, fold).Step() ? s.Int(0) : 0;
}

std::int64_t HiveDb::AddChild(std::int64_t parent, std::string_view name, std::string_view fold) {
    Stmt s(db_, "INSERT INTO reg_key(parent, name, fold) VALUES(?1, ?2, ?3)");
    s.Bind(1, parent).Bind(2, name).Bind(3, fold).Step();
    // A second child with the same fold under the same parent breaks UNIQUE and throws before
    // this; otherwise this is the new key's id.
    return sqlite3_last_insert_rowid(db_);
}

bool HiveDb::HasChildren(std::int64_t id) {
    Stmt s(db_, "SELECT 1 FROM reg_key WHERE parent = ?1 LIMIT 1");
    return s.Bind(1, id).Step();
}

// Removes only this key and its values; rows whose parent is id are left as they are.
void HiveDb::DeleteKey(std::int64_t id) {
    Stmt(db_, "DELETE FROM reg_value WHERE key = ?1").Bind(1, id).Step();
    Stmt(db_, "DELETE FROM reg_key WHERE id = ?1").Bind(1, id).Step();
}

// Both statements walk id and all its descendants through parent links. Values go first, while the
// key rows the walk follows still exist; with keepTop, key 5 with children 7 and 8 loses the
// values of 5, 7 and 8 and the rows 7 and 8, but row 5 stays.
void HiveDb::DeleteTree(std::int64_t id, bool keepTop) {
    static const char* const kValues = "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
                                       "SELECT k.id FROM reg_key k JOIN t ON k.parent = t.id) "
                                       "DELETE FROM reg_value WHERE key IN (SELECT id FROM t)";
    static const char* const kKeys =
        "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
        "SELECT k.id FROM reg_key k JOIN t ON k.parent = t.id) "
        "DELETE FROM reg_key WHERE id IN (SELECT id FROM t) AND (?2 = 0 OR id <> ?1)";
    Stmt(db_, kValues).Bind(1, id).Step();
    Stmt(db_, kKeys).Bind(1, id).Bind(2, std::int64_t{keepTop}).Step();
}

bool HiveDb::GetValue(std::int64_t key, std::string_view fold, DWORD& type,
                      std::vector<BYTE>& data) {
    Stmt s(db_, "SELECT type, data FROM reg_value WHERE key = ?1 AND fold = ?2");
    if (!s.Bind(1, key).Bind(2, fold).Step())
        return false;
    type = static_cast<DWORD>(s.Int(0));
    data = s.Blob(1);
    return true;
}

void HiveDb::SetValue(std::int64_t key, std::string_view name, std::string_view fold, DWORD type,
                      const BYTE* data, std::size_t size) {
    // An existing value keeps the case of its name, as on Windows.
    Stmt s(db_, "INSERT INTO reg_value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, key).Bind(2, name).Bind(3, fold).Bind(4, std::int64_t{type}).BindBlob(5, data, size);
    s.Step();
}

bool HiveDb::DeleteValue(std::int64_t key, std::string_view fold) {
    Stmt(db_, "DELETE FROM reg_value WHERE key = ?1 AND fold = ?2")
        .Bind(1, key)
        .Bind(2, fold)
        .Step();
    // sqlite3_changes counts rows removed by the DELETE just run, so false means no value had that
    // fold.
    return sqlite3_changes(db_) > 0;
}

bool HiveDb::ChildAt(std::int64_t key, DWORD index, std::string& name) {
    // Ordering by fold, then name, makes index a stable position while nothing changes; an index
    // past the end gives false.
    Stmt s(db_, "SELECT name FROM reg_key WHERE parent = ?1 ORDER BY fold, name LIMIT 1 OFFSET ?2");
    if (!s.Bind(1, key).Bind(2, std::int64_t{index}).Step())
        return false;
    name = s.Text(0);
    return true;
}

bool HiveDb::ValueAt(std::int64_t key, DWORD index, ValueRow& row) {
    Stmt s(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 "
                "ORDER BY fold, name LIMIT 1 OFFSET ?2");
    if (!s.Bind(1, key).Bind(2, std::int64_t{index}).Step())
        return false;
    row.name = s.Text(0);
    row.type = static_cast<DWORD>(s.Int(1));
    row.data = s.Blob(2);
    return true;
}

std::vector<std::string> HiveDb::Children(std::int64_t key) {
    std::vector<std::string> names;
    Stmt s(db_, "SELECT name FROM reg_key WHERE parent = ?1 ORDER BY fold, name");
    s.Bind(1, key);
    while (s.Step())
        names.push_back(s.Text(0));
    return names;
}

std::vector<ValueRow> HiveDb::Values(std::int64_t key) {
    std::vector<ValueRow> rows;
    Stmt s(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY fold, name");
    s.Bind(1, key);
    while (s.Step())
        rows.push_back(ValueRow{s.Text(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
    return rows;
}

KeyInfo HiveDb::Info(std::int64_t key) {
    KeyInfo info;
    // CAST AS BLOB makes length count UTF-8 bytes, not characters, so "é" counts 2; coalesce gives
    // 0 when the key has no subkeys or values.
    Stmt k(db_, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM reg_key "
                "WHERE parent = ?1");
    if (k.Bind(1, key).Step()) {
        info.subKeys = static_cast<DWORD>(k.Int(0));
        info.maxSubKeyLen = static_cast<DWORD>(k.Int(1));
    }
    Stmt v(db_, "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
                "coalesce(max(length(data)), 0) FROM reg_value WHERE key = ?1");
    if (v.Bind(1, key).Step()) {
        info.values = static_cast<DWORD>(v.Int(0));
        info.maxValueNameLen = static_cast<DWORD>(v.Int(1));
        info.maxValueLen = static_cast<DWORD>(v.Int(2));
    }
    return info;
}

} // namespace kestrune::reg
