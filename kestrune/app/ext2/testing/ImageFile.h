/*
 * Test helpers that build image files on disk and read back their bytes, blocks, records and
 * bitmap bits, reporting failures through gtest assertions.
 */
#pragma once
// Making and reading image files in tests.
#include "kestrune/app/ext2/Ext2Layout.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune::ext2::testing {

// A file of `size` bytes: sparse when fill is 0, else filled with `fill`.
inline void MakeImage(const std::string& path, std::uint64_t size, std::uint8_t fill = 0) {
    // O_TRUNC followed by ftruncate gives a file of exactly size zero bytes, sparse wherever
    // nothing is written.
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (fill) {
        // Writes 64 KiB at a time; the last chunk is cut to what remains of size.
        const std::vector<std::uint8_t> chunk(1 << 16, fill);
        for (std::uint64_t at = 0; at < size; at += chunk.size()) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
            ASSERT_EQ(::pwrite(fd, chunk.data(), n, static_cast<off_t>(at)),
                      static_cast<ssize_t>(n));
        }
    }
    ::close(fd);
}

inline std::vector<std::uint8_t> ReadImage(const std::string& path, std::uint64_t offset,
                                           std::size_t length) {
    std::vector<std::uint8_t> data(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    // If open fails, the returned vector is still length bytes of zeros.
    if (fd >= 0) {
        EXPECT_EQ(::pread(fd, data.data(), length, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(length));
        ::close(fd);
    }
    return data;
}

template <typename Record> Record ReadRecord(const std::string& path, std::uint64_t offset) {
    Record r;
    const auto bytes = ReadImage(path, offset, sizeof r);
    // A raw byte copy, so Record must be trivially copyable and match the on-disk layout.
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

inline std::vector<std::uint8_t> ReadBlock(const std::string& path, std::uint32_t block) {
    return ReadImage(path, std::uint64_t{block} * EXT2_BLOCK_SIZE, EXT2_BLOCK_SIZE);
}

inline bool BitSet(const std::vector<std::uint8_t>& bits, std::uint32_t n) {
    // Bits run least significant first: n = 10 reads bit 2 of byte 1.
    return (bits[n / 8] >> (n % 8)) & 1u;
}

} // namespace kestrune::ext2::testing
