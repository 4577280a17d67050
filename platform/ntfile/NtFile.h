#pragma once
// Extended attributes of files and folders, in the shape the engine uses
// them: an item is opened as a file or as a folder, and a mismatch fails as
// it does on NT. Attributes are Linux xattrs; paths are POSIX paths. A
// symbolic link is never followed: it is neither a file nor a folder here.
#include "platform/win/NtStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::ntfile {

// Reads the attribute name of the item at path into value. Fails with
// STATUS_NO_EAS_ON_FILE when the item has no such attribute,
// STATUS_NOT_A_DIRECTORY / STATUS_FILE_IS_A_DIRECTORY when the item is not of
// the kind asked for, STATUS_OBJECT_NAME_NOT_FOUND when it is missing.
NTSTATUS QueryEa(const std::string& path, bool isFolder, const char* name,
                 std::vector<std::uint8_t>& value);

// lgetxattr of the entry called entry in the folder open as folderFd (any
// open mode, O_PATH too), looked up from that folder: one short lookup in
// place of a walk of the whole path, where the system has the call (else
// through folderPath + "/" + entry). The value's length, or -1 with errno.
long GetXattrInFolder(int folderFd, const std::string& folderPath, const std::string& entry,
                      const char* name, void* buffer, std::size_t capacity);

// Reads the attribute name of an item whose kind the caller knows already
// (from the folder listing that found it) with one call, into the capacity
// bytes at buffer; *size is the attribute's length. The same failures as
// QueryEa, except the kind check; STATUS_EA_TOO_LARGE when the value does not
// fit.
NTSTATUS QueryEaOfListedItem(const std::string& path, const char* name, void* buffer,
                             std::size_t capacity, std::size_t* size);
// The same for the entry found in the folder open as folderFd.
NTSTATUS QueryEaOfListedItem(int folderFd, const std::string& folderPath, const std::string& entry,
                             const char* name, void* buffer, std::size_t capacity,
                             std::size_t* size);

// What tells an item from another that takes its name later: its device
// and inode number, and the time its inode came into being when the file
// system reports one, else its last change time (which also moves when the
// item's content or attributes change). An inode number alone is not
// enough: a file system gives the number of a deleted item to the next one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool birth = false; // the time is the birth time

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the item at path, which must be of the kind asked for;
// fails as QueryEa does.
NTSTATUS QueryFileIdentity(const std::string& path, bool isFolder, FileIdentity& identity);

// A flag attribute that goes with a value written by SetEa: there (with a
// one-byte value) or not. A flag that asks its readers for more care is set
// before the value is written and removed after it; one that permits them
// more (permits) is removed before and set after: between the two writes a
// reader never takes less care than the value on the item asks for.
struct EaFlag {
    const char* name = nullptr;
    bool set = false;
    bool permits = false;
};

// Sets the attribute name of the item at path to the size bytes at data.
// With expected, only on that very item: STATUS_OBJECT_NAME_NOT_FOUND when
// another item stands at path (it was replaced), checked on the item opened
// for the write. With flags, each is put in step with the value in the
// order EaFlag gives: when a step before the value fails nothing more is
// written; a step after it that fails (a flag that is not there counts as
// removed) fails the call with the value written.
NTSTATUS SetEa(const std::string& path, bool isFolder, const char* name, const void* data,
               std::size_t size, const FileIdentity* expected = nullptr,
               const std::vector<EaFlag>& flags = {});

// SetEa on a file the caller has just made and alone knows the name of:
// its kind is not checked again.
NTSTATUS SetEaOnNewFile(const std::string& path, const char* name, const void* data,
                        std::size_t size, const std::vector<EaFlag>& flags = {});

// Creates the folder at path together with its attribute. A folder that
// exists already is left as it is (its attribute unchanged) and counts as
// success. When the attribute cannot be set, the new folder is removed again.
NTSTATUS CreateFolderWithEa(const std::string& path, const char* name, const void* data,
                            std::size_t size);

// Creates the file at path when missing (mode 0666 less the umask); an
// existing file keeps its content. size, when given, receives the file's
// length.
NTSTATUS OpenOrCreateFile(const std::string& path, std::uint64_t* size = nullptr);

// The NTSTATUS for an errno of a file call.
NTSTATUS NtStatusFromErrno(int err);

} // namespace kestrune::ntfile
