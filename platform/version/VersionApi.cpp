#include "platform/version/VersionApi.h"

#include "platform/version/ElfSection.h"
#include "platform/win/Win32Error.h"

#include <cstring>
#include <vector>

namespace kestrune {

namespace {

// The block of path, checked to be one well-formed root node; false with
// the last error set otherwise.
bool LoadBlock(const std::string& path, std::vector<std::uint8_t>& block) {
    DWORD error = ERROR_SUCCESS;
    switch (version::ReadElfSection(path, kVersionSectionName, block, error)) {
    case version::SectionResult::Found:
        break;
    case version::SectionResult::FileMissing:
        SetLastError(error);
        return false;
    case version::SectionResult::NotElf:
    case version::SectionResult::NoSection:
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // The section may hold padding after the block; the root node's length
    // says how much of it is the block.
    if (block.size() < 6) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    const std::size_t length = block[0] | (block[1] << 8);
    if (length < 6 || length > block.size()) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    block.resize(length);
    return true;
}

} // namespace

DWORD GetFileVersionInfoSize(const std::string& path, DWORD* handle) {
    if (handle != nullptr)
        *handle = 0;
    std::vector<std::uint8_t> block;
    if (!LoadBlock(path, block))
        return 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfo(const std::string& path, DWORD /*handle*/, DWORD size, void* data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::uint8_t> block;
    if (!LoadBlock(path, block))
        return FALSE;
    if (block.size() > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace kestrune
