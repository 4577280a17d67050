/*
 * Packs and unpacks the ImageOpenRequest record that attaches an image, and builds the control
 * socket's path. Encode writes the fixed 12-byte header, the name and a zeroed trailer. Decode
 * reads the header back, checks that the declared name length fits the buffer and does not look at
 * the trailer.
 */
#include "platform/filedisk/FileDiskControl.h"

#include "platform/paths/Locations.h"

namespace kestrune {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kTrailerSize = 3;

} // namespace

std::vector<std::uint8_t> ImageOpenRequest::Encode() const {
    // Names longer than 65535 bytes are cut, so that the length fits the two length bytes. The
    // vector is zero-filled, which leaves the 3 trailing bytes zero.
    const std::size_t n = FileName.size() > 0xFFFF ? 0xFFFF : FileName.size();
    std::vector<std::uint8_t> out(kHeaderSize + n + kTrailerSize, 0);
    const auto size = static_cast<std::uint64_t>(FileSize);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(size >> (8 * i));
    out[8] = ReadOnly;
    out[9] = DriveLetter;
    // The length is stored little-endian: a 300-byte name gives out[10] = 0x2C and out[11] = 0x01.
    out[10] = static_cast<std::uint8_t>(n & 0xFF);
    out[11] = static_cast<std::uint8_t>(n >> 8);
    for (std::size_t i = 0; i < n; ++i)
        out[kHeaderSize + i] = static_cast<std::uint8_t>(FileName[i]);
    return out;
}

std::optional<ImageOpenRequest> ImageOpenRequest::Decode(const std::uint8_t* data,
                                                         std::size_t size) {
    if (data == nullptr || size < kHeaderSize)
        return std::nullopt;
    const std::size_t n = data[10] | (static_cast<std::size_t>(data[11]) << 8);
    // Only the header and the name must fit the buffer, so a record without its 3 trailing bytes
    // still decodes.
    if (kHeaderSize + n > size)
        return std::nullopt;
    ImageOpenRequest r;
    std::uint64_t fileSize = 0;
    for (int i = 0; i < 8; ++i)
        fileSize |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    // The 64 bits are reassembled little-endian and reinterpreted as signed, the reverse of the
    // cast in Encode.
    r.FileSize = static_cast<LONGLONG>(fileSize);
    r.ReadOnly = data[8];
    r.DriveLetter = data[9];
    r.FileName.assign(reinterpret_cast<const char*>(data + kHeaderSize), n);
    return r;
}

std::string FileDiskControlPath() {
    return paths::RuntimeDir() + "/" + FILE_DISK_CONTROL_NAME;
}

} // namespace kestrune
