#pragma once
// Streams over bytes in memory and over files.
#include "platform/mapi/MapiObjects.h"

#include <memory>
#include <string_view>

namespace kestrune::mapi {

// A stream over a shared byte buffer: several streams opened on one storage
// element see the same bytes.
class MemoryStream final : public IStream {
public:
    explicit MemoryStream(std::shared_ptr<std::vector<BYTE>> data = nullptr);
    static std::shared_ptr<MemoryStream> FromBytes(std::vector<BYTE> bytes);
    static std::shared_ptr<MemoryStream> FromText(std::string_view text);

    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override;
    HRESULT Stat(STATSTG& stat) override;
    HRESULT Commit(DWORD) override { return S_OK; }

    const std::vector<BYTE>& Bytes() const { return *data_; }

private:
    std::shared_ptr<std::vector<BYTE>> data_;
    std::size_t position_ = 0;
};

// Reads a whole stream from its current position.
HRESULT ReadAll(IStream& stream, std::vector<BYTE>& out);

// Opens a file as a stream. path is a local path (Windows form or native);
// like the Win32 file functions, a path longer than MAX_PATH - 1 UTF-16 units
// is refused. mode STGM_READ opens an existing file; STGM_CREATE |
// STGM_READWRITE creates or empties it, and the file is removed again when the
// stream is released without Commit, so a failed copy leaves no part-written
// file behind.
HRESULT OpenStreamOnFile(std::string_view path, DWORD mode, std::shared_ptr<IStream>& out);

// The POSIX path of a local path for the file functions of this folder, with
// the Win32 length limit; an error code (STG_E_...) otherwise.
HRESULT MapFilePath(std::string_view path, std::string& posix);

} // namespace kestrune::mapi
