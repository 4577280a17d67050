#pragma once
// The SQL of one hive: keys as rows with a parent, values as rows of a key.
// Every statement uses bound parameters. Failures throw SqlError, which the
// hive turns into a Win32 code after rolling the call back.
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kestrune::reg {

constexpr std::int64_t kRootKeyId = 1;

struct SqlError {
    int code;
};

// Win32 code for an SQLite result code.
LONG Win32FromSqlite(int code);

struct ValueRow {
    std::string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
};

class HiveDb {
public:
    explicit HiveDb(sqlite3* db) : db_(db) {}

    // The tables, created when missing.
    static const char* const kSchema;

    bool KeyExists(std::int64_t id);
    // Id of the child of parent with this (folded) name, 0 when none.
    std::int64_t FindChild(std::int64_t parent, std::string_view fold);
    std::int64_t AddChild(std::int64_t parent, std::string_view name, std::string_view fold);
    bool HasChildren(std::int64_t id);
    void DeleteKey(std::int64_t id);
    // Deletes every key below id and their values; id itself too unless keepTop.
    void DeleteTree(std::int64_t id, bool keepTop);

    bool GetValue(std::int64_t key, std::string_view fold, DWORD& type, std::vector<BYTE>& data);
    void SetValue(std::int64_t key, std::string_view name, std::string_view fold, DWORD type,
                  const BYTE* data, std::size_t size);
    bool DeleteValue(std::int64_t key, std::string_view fold);

    // The index-th child / value in sorted order; false past the end.
    bool ChildAt(std::int64_t key, DWORD index, std::string& name);
    bool ValueAt(std::int64_t key, DWORD index, ValueRow& row);
    std::vector<std::string> Children(std::int64_t key);
    std::vector<ValueRow> Values(std::int64_t key);
    KeyInfo Info(std::int64_t key);

private:
    sqlite3* db_;
};

} // namespace kestrune::reg
