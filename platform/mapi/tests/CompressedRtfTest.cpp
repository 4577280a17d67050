#include "platform/mapi/CompressedRtf.h"

#include "platform/mapi/Streams.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrune::mapi {
namespace {

// A compressed sample as message stores write it: one literal run, then
// references into the prebuilt dictionary ("\ansi", "\pard") and the end.
const std::vector<BYTE> kSample = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                                   0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00,
                                   0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a,
                                   0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77,
                                   0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};

TEST(CompressedRtf, ReadsTheStoresCompressedForm) {
    const auto rtf = DecompressRtf(kSample);
    ASSERT_TRUE(rtf);
    EXPECT_EQ(*rtf, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
}

TEST(CompressedRtf, RoundTripsInBothForms) {
    std::mt19937 rng(7);
    std::string random(9000, '\0');
    for (auto& c : random)
        c = static_cast<char>(rng());
    const std::string inputs[] = {
        "",
        "{",
        "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
        std::string(100, 'a'), // references that overlap the bytes they write
        std::string(5000, 'x') + "{\\rtf1 end}",
        random, // longer than the dictionary: the ring wraps
    };
    for (const auto& in : inputs) {
        for (bool compress : {true, false}) {
            const auto bytes = CompressRtf(in, compress);
            const auto back = DecompressRtf(bytes);
            ASSERT_TRUE(back) << in.size() << " " << compress;
            EXPECT_EQ(*back, in) << in.size() << " " << compress;
        }
    }
    // Repeated text really is compressed.
    EXPECT_LT(CompressRtf(std::string(5000, 'x'), true).size(), 1000u);
}

TEST(CompressedRtf, RefusesDamagedData) {
    auto badCrc = kSample;
    badCrc[20] ^= 1;
    auto badMagic = kSample;
    badMagic[8] = 'X';
    auto truncated = kSample;
    truncated.resize(30);
    auto noEnd = CompressRtf("hello hello hello", true);
    noEnd.resize(noEnd.size() - 2); // drop the end reference...
    noEnd[0] = static_cast<BYTE>(noEnd.size() - 4);
    noEnd[12] = noEnd[13] = noEnd[14] = noEnd[15] = 0;
    const auto crc = RtfCrc32(noEnd.data() + 16, noEnd.size() - 16);
    for (int i = 0; i < 4; ++i) // ...with a matching CRC, so only the end is missing
        noEnd[12 + i] = static_cast<BYTE>(crc >> (8 * i));
    auto shortRaw = kSample;
    shortRaw[4] = 10; // more output than the header allows
    std::vector<BYTE> tiny = {1, 2, 3};

    for (const std::vector<BYTE>* bytes :
         {&badCrc, &badMagic, &truncated, &noEnd, &shortRaw, &tiny})
        EXPECT_FALSE(DecompressRtf(*bytes));

    std::shared_ptr<IStream> out;
    auto source = MemoryStream::FromBytes(badCrc);
    EXPECT_EQ(WrapCompressedRTFStream(*source, 0, out), MAPI_E_CORRUPT_DATA);
    EXPECT_FALSE(out);
}

TEST(CompressedRtf, WrappedStreamGivesTheRtf) {
    auto source = MemoryStream::FromBytes(kSample);
    std::shared_ptr<IStream> out;
    ASSERT_EQ(WrapCompressedRTFStream(*source, 0, out), S_OK);
    std::vector<BYTE> bytes;
    ASSERT_EQ(ReadAll(*out, bytes), S_OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
}

} // namespace
} // namespace kestrune::mapi
