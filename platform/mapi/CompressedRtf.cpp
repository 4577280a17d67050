/*
 * Reads and writes compressed RTF. DecompressRtf checks the 16-byte header, takes "MELA" data as
 * it is, and for "LZFu" data checks the CRC and replays the runs over a 4096-byte ring dictionary
 * seeded with a fixed RTF prefix. CompressRtf builds the same dictionary and greedily emits the
 * longest match of up to 17 bytes, or a literal, so the output can be read back by DecompressRtf.
 * WrapCompressedRTFStream reads a whole stream, decompresses it and hands back a memory stream of
 * the text.
 */
#include "platform/mapi/CompressedRtf.h"

#include "platform/mapi/Streams.h"

#include <array>
#include <cstring>

namespace kestrune::mapi {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDictionarySize = 4096;
// A reference's 4-bit length field holds length minus 2, so lengths run from 2 to 17.
constexpr std::size_t kMaxMatch = 17;

// The dictionary's first 207 bytes.
constexpr char kPrebuf[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// The decoder and encoder both start writing right after these 207 bytes.
constexpr std::size_t kPrebufSize = sizeof kPrebuf - 1;
static_assert(kPrebufSize == 207);

std::uint32_t Le32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void PutLe32(std::vector<BYTE>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

const std::array<std::uint32_t, 256>& CrcTable() {
    // Built once on first use: the reflected table for polynomial 0xEDB88320, one entry per byte
    // value.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

std::uint32_t RtfCrc32(const BYTE* data, std::size_t size) {
    const auto& table = CrcTable();
    // Starts at 0 and is returned without the final inversion that zlib's CRC-32 applies.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::optional<std::string> DecompressRtf(const std::vector<BYTE>& in) {
    if (in.size() < kHeaderSize)
        return std::nullopt;
    const std::uint32_t compSize = Le32(in.data());
    const std::uint32_t rawSize = Le32(in.data() + 4);
    const std::uint32_t magic = Le32(in.data() + 8);
    const std::uint32_t crc = Le32(in.data() + 12);
    // The compressed size counts the bytes after its own field.
    if (compSize < kHeaderSize - 4 || compSize - (kHeaderSize - 4) > in.size() - kHeaderSize)
        return std::nullopt;
    const BYTE* data = in.data() + kHeaderSize;
    const std::size_t size = compSize - (kHeaderSize - 4);

    if (magic == kRtfUncompressedMagic) {
        // Uncompressed data gets no CRC check; at most rawSize bytes are returned, fewer if the
        // data is shorter.
        const std::size_t n = std::min<std::size_t>(rawSize, size);
        return std::string(reinterpret_cast<const char*>(data), n);
    }
    if (magic != kRtfCompressedMagic || RtfCrc32(data, size) != crc)
        return std::nullopt;

    BYTE dict[kDictionarySize];
    std::memcpy(dict, kPrebuf, kPrebufSize);
    std::memset(dict + kPrebufSize, 0, kDictionarySize - kPrebufSize);
    std::size_t writePos = kPrebufSize;
    std::string out;
    // The reservation is capped at 1 MiB so a large raw size in a damaged header cannot force a
    // large allocation.
    out.reserve(std::min<std::size_t>(rawSize, 1u << 20));
    std::size_t pos = 0;
    while (pos < size) {
        // Each control byte governs the next eight items, lowest bit first: a set bit is a 2-byte
        // reference, a clear bit one literal byte.
        const BYTE control = data[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (control & (1u << bit)) {
                if (pos + 2 > size)
                    return std::nullopt;
                // The reference is big-endian: the top 12 bits are the dictionary offset, the low
                // 4 the length minus 2. Example: 0x1234 gives offset 0x123 (291) and length 4 + 2
                // = 6.
                const unsigned ref = unsigned(data[pos]) << 8 | data[pos + 1];
                pos += 2;
                std::size_t offset = ref >> 4;
                const std::size_t length = (ref & 0xF) + 2;
                // A reference to the write position ends the data.
                if (offset == writePos)
                    return out.size() == rawSize ? std::optional<std::string>(out) : std::nullopt;
                // Copying one byte at a time lets a reference overlap the bytes it is writing, so
                // an offset just behind writePos repeats recent output.
                for (std::size_t k = 0; k < length; ++k) {
                    const BYTE c = dict[offset];
                    offset = (offset + 1) % kDictionarySize;
                    // Output that would grow past the raw size counts as damage, which keeps the
                    // output never longer than the header says.
                    if (out.size() >= rawSize)
                        return std::nullopt;
                    out.push_back(static_cast<char>(c));
                    dict[writePos] = c;
                    writePos = (writePos + 1) % kDictionarySize;
                }
            } else {
                if (pos >= size)
                    return std::nullopt;
                const BYTE c = data[pos++];
                if (out.size() >= rawSize)
                    return std::nullopt;
                out.push_back(static_cast<char>(c));
                dict[writePos] = c;
                writePos = (writePos + 1) % kDictionarySize;
            }
        }
    }
    // Data that ends without its end reference is damaged.
    return std::nullopt;
}

// With compress false the text is stored as "MELA" with a CRC field of 0; otherwise as "LZFu" runs
// ending in an end reference.
std::vector<BYTE> CompressRtf(std::string_view rtf, bool compress) {
    std::vector<BYTE> out;
    out.reserve(kHeaderSize + rtf.size() + rtf.size() / 8 + 8);
    out.resize(kHeaderSize);
    if (!compress) {
        for (char c : rtf)
            out.push_back(static_cast<BYTE>(c));
        // The compressed size counts everything after its own 4-byte field, as the reader expects.
        PutLe32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
        PutLe32(out, 4, static_cast<std::uint32_t>(rtf.size()));
        PutLe32(out, 8, kRtfUncompressedMagic);
        PutLe32(out, 12, 0);
        return out;
    }

    BYTE dict[kDictionarySize];
    std::memcpy(dict, kPrebuf, kPrebufSize);
    std::memset(dict + kPrebufSize, 0, kDictionarySize - kPrebufSize);
    std::size_t writePos = kPrebufSize;
    // Bytes of the dictionary that hold data (the prebuilt part counts).
    std::size_t filled = kPrebufSize;

    std::size_t in = 0;
    bool ended = false;
    while (!ended) {
        // The control byte is reserved first and filled in once its up to eight items are known.
        const std::size_t controlAt = out.size();
        out.push_back(0);
        BYTE control = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // When the input ran out with every bit of the last group used, the loop opens a new
            // control byte whose bit 0 is the end reference.
            if (in >= rtf.size()) {
                // The end reference: the current write position.
                control |= static_cast<BYTE>(1u << bit);
                out.push_back(static_cast<BYTE>(writePos >> 4));
                // The end reference's length nibble is 0; the reader stops on the offset alone and
                // never copies it.
                out.push_back(static_cast<BYTE>((writePos & 0xF) << 4));
                ended = true;
                break;
            }
            // The longest match in the filled part of the dictionary.
            std::size_t bestLen = 0;
            std::size_t bestOff = 0;
            const std::size_t maxLen = std::min(kMaxMatch, rtf.size() - in);
            // Starts at the oldest filled byte and keeps only strictly longer matches, so of equal
            // matches the oldest wins; the search stops early once a match reaches maxLen.
            for (std::size_t start = 0; start < filled && bestLen < maxLen; ++start) {
                const std::size_t off =
                    (writePos + kDictionarySize - filled + start) % kDictionarySize;
                // A reference at writePos would read as the end reference, so that offset is never
                // used.
                if (off == writePos)
                    continue;
                // The reader copies byte by byte, so a match may run into the
                // bytes it produces itself: at dist bytes and more past its
                // start it reads what this reference has just written.
                const std::size_t dist = (writePos + kDictionarySize - off) % kDictionarySize;
                std::size_t len = 0;
                while (len < maxLen) {
                    const BYTE c = len < dist ? dict[(off + len) % kDictionarySize]
                                              : static_cast<BYTE>(rtf[in + len - dist]);
                    if (c != static_cast<BYTE>(rtf[in + len]))
                        break;
                    ++len;
                }
                if (len > bestLen) {
                    bestLen = len;
                    bestOff = off;
                }
            }
            // A one-byte match costs more than a literal, so only matches of 2 or more become
            // references.
            if (bestLen >= 2) {
                control |= static_cast<BYTE>(1u << bit);
                const unsigned ref = unsigned(bestOff) << 4 | unsigned(bestLen - 2);
                out.push_back(static_cast<BYTE>(ref >> 8));
                out.push_back(static_cast<BYTE>(ref & 0xFF));
            } else {
                bestLen = 1;
                out.push_back(static_cast<BYTE>(rtf[in]));
            }
            // The dictionary takes the same input bytes the reader will write, keeping both
            // dictionaries in step.
            for (std::size_t k = 0; k < bestLen; ++k) {
                dict[writePos] = static_cast<BYTE>(rtf[in + k]);
                writePos = (writePos + 1) % kDictionarySize;
                filled = std::min(filled + 1, kDictionarySize);
            }
            in += bestLen;
        }
        out[controlAt] = control;
    }
    PutLe32(out, 0, static_cast<std::uint32_t>(out.size() - 4));
    PutLe32(out, 4, static_cast<std::uint32_t>(rtf.size()));
    PutLe32(out, 8, kRtfCompressedMagic);
    PutLe32(out, 12, RtfCrc32(out.data() + kHeaderSize, out.size() - kHeaderSize));
    return out;
}

HRESULT WrapCompressedRTFStream(IStream& source, ULONG /*flags*/, std::shared_ptr<IStream>& out) {
    // out is cleared first so it is empty whenever an error is returned; the flags are not used.
    out.reset();
    std::vector<BYTE> bytes;
    HRESULT hr = ReadAll(source, bytes);
    if (FAILED(hr))
        return hr;
    auto rtf = DecompressRtf(bytes);
    if (!rtf)
        return MAPI_E_CORRUPT_DATA;
    out = MemoryStream::FromText(*rtf);
    return S_OK;
}

} // namespace kestrune::mapi
