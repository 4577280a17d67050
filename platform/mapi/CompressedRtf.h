#pragma once
// Compressed RTF, the form in which message stores keep a message's RTF body
// (PR_RTF_COMPRESSED): a 16-byte header (compressed size, raw size, "LZFu"
// or "MELA", CRC-32) and either LZ77 runs over a 4096-byte dictionary that
// starts filled with common RTF words ("LZFu"), or the RTF as it is ("MELA").
#include "platform/mapi/MapiObjects.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mapi {

constexpr std::uint32_t kRtfCompressedMagic = 0x75465A4C;   // "LZFu"
constexpr std::uint32_t kRtfUncompressedMagic = 0x414C454D; // "MELA"

// The CRC-32 of compressed RTF (the usual polynomial, started at 0, not
// inverted at the end).
std::uint32_t RtfCrc32(const BYTE* data, std::size_t size);

// The RTF text of compressed RTF; nullopt when the header, the CRC or the runs
// are damaged. The output is never longer than the raw size in the header.
std::optional<std::string> DecompressRtf(const std::vector<BYTE>& compressed);

// Compressed RTF of rtf: "LZFu" runs when compress is true, else "MELA".
std::vector<BYTE> CompressRtf(std::string_view rtf, bool compress);

// The stand-in of WrapCompressedRTFStream: a stream of the RTF text of the
// compressed RTF read from source. MAPI_E_CORRUPT_DATA when it is damaged.
HRESULT WrapCompressedRTFStream(IStream& source, ULONG flags, std::shared_ptr<IStream>& out);

} // namespace kestrune::mapi
