#include "platform/registry/Hive.h"

#include "platform/paths/Locations.h"
#include "platform/paths/TrustedPath.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune::reg {

namespace {

// How long a call waits for another process's write lock.
constexpr int kBusyTimeoutMs = 10000;

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A hive file is never reached through a symbolic link (another file, maybe
// another user's, would be read and written in its place).
bool IsSymbolicLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when path could be created: its nearest existing ancestor folder is
// writable.
bool CanCreate(const std::string& path) {
    std::string dir = FolderOf(path);
    while (!dir.empty() && dir != "/" && !FileExists(dir))
        dir = FolderOf(dir);
    return access(dir.empty() ? "/" : dir.c_str(), W_OK) == 0;
}

bool ForcedReadOnly(HiveKind kind) {
    if (kind != HiveKind::LocalMachine)
        return false;
    const char* v = std::getenv("KESTRUNE_HKLM_READONLY");
    return v && std::string(v) == "1";
}

std::string HivePath(HiveKind kind) {
    return kind == HiveKind::CurrentUser ? paths::ConfigDir() + "/hkcu.db"
                                         : paths::MachineDir() + "/hklm.db";
}

LONG Exec(sqlite3* db, const char* sql) {
    return Win32FromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// Sets the journal mode of a hive just opened. Switching a new file to WAL
// needs it alone; when processes open a new hive at the same moment, each
// can hold what another waits for, and SQLite then answers busy at once,
// without its busy wait. The switch is tried again as long as a busy wait
// would last.
LONG SetJournalMode(sqlite3* db, const char* sql) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline)
            return Win32FromSqlite(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the database just opened is intact. A damaged hive file (cut
// short, overwritten) is refused as a whole, before anything is read from
// it or written to it: its owner may still want it back.
LONG CheckIntegrity(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    LONG e = ERROR_SUCCESS;
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (text == nullptr || std::string(text) != "ok")
            e = static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    } else if (rc != SQLITE_DONE) {
        e = Win32FromSqlite(rc);
    }
    sqlite3_finalize(stmt);
    return e;
}

} // namespace

std::shared_ptr<Hive> Hive::Get(HiveKind kind) {
    struct Slot {
        std::shared_ptr<Hive> hive;
        pid_t pid = 0;
    };
    static std::mutex mutex;
    static Slot slots[2];
    // Connections inherited through fork must not be used or closed by the
    // child; they are kept here, unused, for the rest of the process.
    static std::vector<std::shared_ptr<Hive>> inherited;

    const std::string path = HivePath(kind);
    const bool forced = ForcedReadOnly(kind);
    const pid_t pid = getpid();
    std::lock_guard lock(mutex);
    Slot& slot = slots[kind == HiveKind::CurrentUser ? 0 : 1];
    if (slot.hive && slot.pid != pid) {
        inherited.push_back(std::move(slot.hive));
        slot.hive.reset();
    }
    if (!slot.hive || slot.hive->path_ != path || slot.hive->forcedReadOnly_ != forced) {
        slot.hive = std::make_shared<Hive>(kind, path, forced);
        slot.pid = pid;
    }
    return slot.hive;
}

Hive::Hive(HiveKind kind, std::string path, bool forcedReadOnly)
    : kind_(kind), path_(std::move(path)), forcedReadOnly_(forcedReadOnly) {}

Hive::~Hive() {
    sqlite3_close_v2(file_);
    sqlite3_close_v2(empty_);
}

LONG Hive::Trust() {
    if (kind_ != HiveKind::LocalMachine)
        return ERROR_SUCCESS;
    std::string problem;
    if (paths::IsTrustedPath(path_, &problem))
        return ERROR_SUCCESS;
    paths::SayOnce("not using the machine hive " + path_ + ", nor anything it names: " + problem);
    return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

bool Hive::Writable() {
    std::lock_guard lock(mutex_);
    if (forcedReadOnly_)
        return false;
    if (!file_ && Trust() != ERROR_SUCCESS)
        return false;
    if (file_)
        return !fileReadOnly_;
    if (FileExists(path_))
        return access(path_.c_str(), W_OK) == 0 && access(FolderOf(path_).c_str(), W_OK) == 0;
    return CanCreate(path_);
}

LONG Hive::InitSchema(sqlite3* db) {
    const bool user = kind_ == HiveKind::CurrentUser;
    // Several processes write the user's hive at once: WAL lets readers go on
    // while one writes. The machine hive must stay readable by users who
    // cannot write it, which a WAL database is not.
    LONG e = SetJournalMode(db, user ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    if (e == ERROR_SUCCESS)
        e = Exec(db, user ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    if (e == ERROR_SUCCESS)
        e = Exec(db, "BEGIN IMMEDIATE");
    if (e != ERROR_SUCCESS)
        return e;
    e = Exec(db, HiveDb::kSchema);
    if (e == ERROR_SUCCESS)
        e = Exec(db, "COMMIT");
    if (e != ERROR_SUCCESS)
        Exec(db, "ROLLBACK");
    return e;
}

LONG Hive::OpenFile(bool readOnly) {
    sqlite3* db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return Win32FromSqlite(rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (const LONG e = CheckIntegrity(db); e != ERROR_SUCCESS) {
        sqlite3_close_v2(db);
        return e;
    }
    if (!readOnly) {
        const LONG e = InitSchema(db);
        if (e != ERROR_SUCCESS) {
            sqlite3_close_v2(db);
            return e;
        }
    }
    file_ = db;
    fileReadOnly_ = readOnly;
    return ERROR_SUCCESS;
}

LONG Hive::CreateFile() {
    const bool user = kind_ == HiveKind::CurrentUser;
    // The user's hive holds passwords: only its owner may read it. SQLite
    // gives its journal and WAL files the mode of the database file.
    const mode_t mode = user ? 0600 : 0644;
    if (!paths::EnsureDir(FolderOf(path_), user ? 0700 : 0755))
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        if (errno == EEXIST)
            return ERROR_SUCCESS;
        return static_cast<LONG>(Win32ErrorFromErrno(errno));
    }
    fchmod(fd, mode);
    close(fd);
    return ERROR_SUCCESS;
}

LONG Hive::OpenLocked(bool write) {
    if (file_) {
        if (write && fileReadOnly_)
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        return ERROR_SUCCESS;
    }
    if (write && forcedReadOnly_)
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    if (const LONG e = Trust(); e != ERROR_SUCCESS)
        return e;
    if (IsSymbolicLink(path_))
        return static_cast<LONG>(ERROR_STOPPED_ON_SYMLINK);
    if (FileExists(path_)) {
        const bool readOnly = forcedReadOnly_ || access(path_.c_str(), W_OK) != 0 ||
                              access(FolderOf(path_).c_str(), W_OK) != 0;
        if (write && readOnly)
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        return OpenFile(readOnly);
    }
    if (!write) {
        // Nothing stored yet: reads see an empty hive.
        if (!empty_) {
            int rc = sqlite3_open_v2(
                ":memory:", &empty_,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(empty_, HiveDb::kSchema, nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                sqlite3_close_v2(empty_);
                empty_ = nullptr;
                return Win32FromSqlite(rc);
            }
        }
        return ERROR_SUCCESS;
    }
    if (!CanCreate(path_))
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    const LONG e = CreateFile();
    return e != ERROR_SUCCESS ? e : OpenFile(false);
}

LONG Hive::Check() {
    std::lock_guard lock(mutex_);
    if (file_ || txnDb_)
        return ERROR_SUCCESS;
    if (const LONG e = Trust(); e != ERROR_SUCCESS)
        return e;
    if (!FileExists(path_) && !IsSymbolicLink(path_))
        return ERROR_SUCCESS; // nothing stored yet
    return OpenLocked(false);
}

sqlite3* Hive::Current() {
    return file_ ? file_ : empty_;
}

LONG Hive::Run(bool write, const std::function<LONG(HiveDb&)>& fn) {
    std::lock_guard lock(mutex_);
    sqlite3* db = txnDb_;
    LONG e = ERROR_SUCCESS;
    if (db) {
        // Inside a transaction of this thread: stay on its connection.
        if (write && (db != file_ || fileReadOnly_))
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
    } else {
        e = OpenLocked(write);
        if (e != ERROR_SUCCESS)
            return e;
        db = Current();
    }
    const bool outer = sqlite3_get_autocommit(db) != 0;
    e = Exec(db, outer ? (write ? "BEGIN IMMEDIATE" : "BEGIN") : "SAVEPOINT call");
    if (e != ERROR_SUCCESS)
        return e;
    auto rollback = [db, outer] {
        if (outer) {
            if (sqlite3_get_autocommit(db) == 0)
                Exec(db, "ROLLBACK");
        } else {
            Exec(db, "ROLLBACK TO call");
            Exec(db, "RELEASE call");
        }
    };
    LONG result;
    try {
        HiveDb hdb(db);
        result = fn(hdb);
    } catch (const SqlError& err) {
        result = Win32FromSqlite(err.code);
    } catch (const std::bad_alloc&) {
        result = static_cast<LONG>(ERROR_OUTOFMEMORY);
    } catch (...) {
        rollback(); // never leave the hive locked
        throw;
    }
    if (result == ERROR_SUCCESS) {
        e = Exec(db, outer ? "COMMIT" : "RELEASE call");
        if (e == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        result = e;
    }
    rollback();
    return result;
}

LONG Hive::BeginTransaction() {
    mutex_.lock();
    const bool write = Writable();
    LONG e = ERROR_SUCCESS;
    if (openTransactions_ == 0) {
        e = OpenLocked(write);
        if (e == ERROR_SUCCESS)
            e = Exec(Current(), write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (e == ERROR_SUCCESS)
            txnDb_ = Current();
    } else {
        e = Exec(txnDb_, "SAVEPOINT txn");
    }
    if (e != ERROR_SUCCESS) {
        mutex_.unlock();
        return e;
    }
    ++openTransactions_;
    return ERROR_SUCCESS;
}

LONG Hive::EndTransaction(bool commit) {
    if (openTransactions_ == 0)
        return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    sqlite3* db = txnDb_;
    const bool outer = openTransactions_ == 1;
    LONG e = ERROR_SUCCESS;
    if (commit)
        e = Exec(db, outer ? "COMMIT" : "RELEASE txn");
    if (!commit || e != ERROR_SUCCESS) {
        if (outer) {
            if (sqlite3_get_autocommit(db) == 0)
                Exec(db, "ROLLBACK");
        } else {
            Exec(db, "ROLLBACK TO txn");
            Exec(db, "RELEASE txn");
        }
    }
    if (--openTransactions_ == 0)
        txnDb_ = nullptr;
    mutex_.unlock();
    return e;
}

} // namespace kestrune::reg
