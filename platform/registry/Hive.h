#pragma once
// One hive of the registry: its SQLite database file, the connection this
// process keeps to it, and the lock and transaction around every call.
#include "platform/registry/HiveDb.h"
#include "platform/win/WinTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

struct sqlite3;

namespace kestrune::reg {

enum class HiveKind { CurrentUser, LocalMachine };

class Hive {
public:
    // The hive at its current location (paths::ConfigDir/MachineDir). A change
    // of location (KESTRUNE_ROOT) or of process (fork) gives a new object;
    // handles opened earlier keep the one they were opened on.
    static std::shared_ptr<Hive> Get(HiveKind kind);

    Hive(HiveKind kind, std::string path, bool forcedReadOnly);
    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    HiveKind Kind() const { return kind_; }
    const std::string& Path() const { return path_; }

    // False when this process may not change the hive: the file (or, before it
    // exists, its folder) is not writable, HKLM is forced read-only, or HKLM
    // is not used at all (below).
    bool Writable();

    // Runs fn inside one transaction while holding the hive's lock; a write
    // call takes the write lock at once and creates the database when it does
    // not exist yet. A non-zero result of fn, or a failing SQL statement,
    // rolls back. Calls made while a transaction is open on this thread
    // (BeginTransaction) join it as a savepoint.
    LONG Run(bool write, const std::function<LONG(HiveDb&)>& fn);

    // Whether the hive can be read: ERROR_SUCCESS when its file opens and is
    // intact, or does not exist yet; otherwise the error that makes every
    // call fail (ERROR_REGISTRY_CORRUPT for a damaged file, ERROR_CANTOPEN
    // for one that is no database file, such as a folder).
    LONG Check();

    // Opens a transaction that spans several calls on this thread; other
    // threads wait until it ends. Ends with EndTransaction(commit).
    LONG BeginTransaction();
    LONG EndTransaction(bool commit);

private:
    // The machine hive is used only while no one but root (and, in a set-up
    // of the user's own, that user) can change it or the folders on the way
    // to it: what it holds decides which programs run. Otherwise every call
    // on it fails with ERROR_ACCESS_DENIED, and the program says why once.
    LONG Trust();
    LONG OpenLocked(bool write);
    LONG OpenFile(bool readOnly);
    LONG CreateFile();
    LONG InitSchema(sqlite3* db);
    sqlite3* Current();

    HiveKind kind_;
    std::string path_;
    bool forcedReadOnly_;
    std::recursive_mutex mutex_;
    sqlite3* file_ = nullptr;   // the database file, once it exists
    bool fileReadOnly_ = false; // file_ was opened read-only
    sqlite3* empty_ = nullptr;  // an empty in-memory hive read while no file exists
    int openTransactions_ = 0;  // BeginTransaction depth
    sqlite3* txnDb_ = nullptr;  // the connection of the open transaction
};

} // namespace kestrune::reg
