#pragma once
// An in-process virtual-disk driver for tests: installs itself as the opener
// of the control device while it lives, records every request and answers
// with scripted errors.
#include "platform/filedisk/FileDiskDevice.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::testing {

struct FakeFileDiskCall {
    DWORD Code = 0;
    std::vector<std::uint8_t> Input;
};

class FakeFileDisk {
public:
    FakeFileDisk();
    ~FakeFileDisk(); // restores the default opener

    // While absent, opening the device fails with ERROR_FILE_NOT_FOUND.
    void SetAbsent(bool absent);
    // The next requests with this code fail with these errors, one each.
    void FailNext(DWORD code, std::vector<DWORD> errors);

    std::vector<FakeFileDiskCall> Calls() const;
    std::vector<DWORD> Codes() const;
    int OpenCount() const;
    int CloseCount() const;

    // Used by the device objects.
    BOOL Answer(DWORD code, const void* input, std::size_t size);
    void Closed();

private:
    mutable std::mutex mutex_;
    bool absent_ = false;
    int opened_ = 0;
    int closed_ = 0;
    std::map<DWORD, std::deque<DWORD>> failures_;
    std::vector<FakeFileDiskCall> calls_;
};

} // namespace kestrune::testing
