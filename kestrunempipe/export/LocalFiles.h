#pragma once
// The file operations of the export on local paths (X:\Mail\Inbox\...), with
// the Win32 rules: a path longer than MAX_PATH - 1 UTF-16 units is refused,
// every component must be a valid name, failures set the last error.
#include "kestrunempipe/base/SyncClock.h"
#include "platform/win/WinTypes.h"

#include <string>
#include <string_view>

namespace kestrune::mpipe {

// Whether the path names an existing item, taken literally ("*" and "?"
// are characters of the name, never wildcards): the export's existence test.
bool LocalPathExists(const std::string& localPath);

// CreateDirectoryW: TRUE when the folder was made; FALSE with the last error
// set otherwise (ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND...).
BOOL CreateLocalDirectory(const std::string& localPath);

// DeleteFileW: TRUE when the file was removed.
BOOL DeleteLocalFile(const std::string& localPath);

// The text-file writer: creates a file anew and writes text into it through
// a buffer of 1024 bytes. With encoding 3 (UTF-8) the file starts with the
// byte-order mark EF BB BF and text is written as UTF-8 as it is; text that
// is not valid UTF-8 is written with U+FFFD for the bad bytes.
class CTextFileWrite {
public:
    static constexpr int kEncodingUtf8 = 3;

    // A failed creation is tried again 5 times, 500 ms apart (on clock).
    CTextFileWrite(const std::string& localPath, int encoding, IClock& clock);
    ~CTextFileWrite();
    CTextFileWrite(const CTextFileWrite&) = delete;
    CTextFileWrite& operator=(const CTextFileWrite&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // False once a write has failed (the disk is full...).
    bool Write(std::string_view text);
    // Writes the buffer out and closes the file; false when that failed.
    bool Close();

private:
    bool Flush();

    int fd_ = -1;
    bool failed_ = false;
    std::string buffer_;
};

} // namespace kestrune::mpipe
