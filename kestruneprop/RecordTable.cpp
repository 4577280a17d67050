/*
 * Keeps one process-wide map from exact path to record behind a mutex; PutRecord overwrites any
 * earlier record, FindRecord returns a copy or nullopt.
 */
#include "kestruneprop/RecordTable.h"

#include <map>
#include <mutex>

namespace kestrune::prop {

namespace {
struct Table {
    std::mutex mutex;
    std::map<std::string, SyncRecord> records;
};
Table& TheTable() {
    static Table table;
    return table;
}
} // namespace

void PutRecord(const std::string& path, const SyncRecord& record) {
    Table& t = TheTable();
    // Each access takes the lock, as pages of several sheets can reach the table.
    std::lock_guard lock(t.mutex);
    t.records[path] = record;
}

std::optional<SyncRecord> FindRecord(const std::string& path) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    auto it = t.records.find(path);
    if (it == t.records.end())
        return std::nullopt;
    return it->second;
}

} // namespace kestrune::prop
