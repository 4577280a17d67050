/*
 * Defines the constants, byte layouts and directory-entry helpers for ext2 records with 1 KiB
 * blocks. The static_asserts pin each record's size and key offsets, so a struct copied to or from
 * the target with memcpy matches the on-disk bytes. The entry helpers also copy through memcpy, so
 * no alignment is assumed for an entry inside a block buffer.
 */
#pragma once
// On-disk records of an ext2 revision 1 volume with 1 KiB blocks, as this
// system lays it down. Every field is little-endian on disk; the records are
// used in place on little-endian hosts only.
#include "platform/win/WinTypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrune::ext2 {

static_assert(std::endian::native == std::endian::little,
              "ext2 records are read and written in place");

constexpr ULONG EXT2_BLOCK_SIZE = 1024;
// One block bitmap of 1024 bytes covers 8192 blocks, which sets the group size.
constexpr ULONG EXT2_BLOCKS_PER_GROUP = 8 * EXT2_BLOCK_SIZE;
constexpr ULONG EXT2_INODE_SIZE = 128;
constexpr ULONG EXT2_BYTES_PER_INODE = 1024;
constexpr ULONG EXT2_FIRST_INODE = 11;
constexpr ULONG EXT2_RESERVED_PERCENT = 5;
// Descriptors are 32 bytes, so 32 fit in a block.
constexpr ULONG EXT2_DESCRIPTORS_PER_BLOCK = EXT2_BLOCK_SIZE / 32;
// Likewise bounded by one bitmap block: 8192 inode bits.
constexpr ULONG EXT2_MAX_INODES_PER_GROUP = EXT2_BLOCKS_PER_GROUP;
// Byte offset of the primary superblock: block 1 with 1 KiB blocks.
constexpr ULONG EXT2_SUPERBLOCK_OFFSET = 1024;

constexpr ULONG EXT2_BAD_INODE = 1;
constexpr ULONG EXT2_ROOT_INODE = 2;

constexpr WORD EXT2_MAGIC = 0xEF53;
constexpr WORD EXT2_STATE_CLEAN = 1;
constexpr WORD EXT2_ERRORS_CONTINUE = 1;
constexpr ULONG EXT2_DYNAMIC_REV = 1;
constexpr LONG EXT2_DEFAULT_MAX_MOUNT_COUNT = 20;

constexpr ULONG EXT2_FEATURE_INCOMPAT_FILETYPE = 0x0002;
constexpr ULONG EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER = 0x0001;
constexpr ULONG EXT2_FEATURE_RO_COMPAT_LARGE_FILE = 0x0002;

// Octal: the directory type bits of i_mode.
constexpr WORD EXT2_S_IFDIR = 0040000;
constexpr BYTE EXT2_FT_DIR = 2;

// i_block holds 12 direct pointers, followed by the single indirect pointer at index 12.
constexpr ULONG EXT2_NDIR_BLOCKS = 12;
constexpr ULONG EXT2_IND_BLOCK = 12;
constexpr ULONG EXT2_N_BLOCKS = 15;

struct Ext2Superblock {
    std::uint32_t s_inodes_count;
    std::uint32_t s_blocks_count;
    std::uint32_t s_r_blocks_count;
    std::uint32_t s_free_blocks_count;
    std::uint32_t s_free_inodes_count;
    std::uint32_t s_first_data_block;
    std::uint32_t s_log_block_size;
    std::uint32_t s_log_frag_size;
    std::uint32_t s_blocks_per_group;
    std::uint32_t s_frags_per_group;
    std::uint32_t s_inodes_per_group;
    std::uint32_t s_mtime;
    std::uint32_t s_wtime;
    std::uint16_t s_mnt_count;
    std::int16_t s_max_mnt_count;
    std::uint16_t s_magic;
    std::uint16_t s_state;
    std::uint16_t s_errors;
    std::uint16_t s_minor_rev_level;
    std::uint32_t s_lastcheck;
    std::uint32_t s_checkinterval;
    std::uint32_t s_creator_os;
    std::uint32_t s_rev_level;
    std::uint16_t s_def_resuid;
    std::uint16_t s_def_resgid;
    std::uint32_t s_first_ino;
    std::uint16_t s_inode_size;
    std::uint16_t s_block_group_nr;
    std::uint32_t s_feature_compat;
    std::uint32_t s_feature_incompat;
    std::uint32_t s_feature_ro_compat;
    std::uint8_t s_uuid[16];
    char s_volume_name[16];
    char s_last_mounted[64];
    // Pads the record to the 1024 bytes checked below.
    std::uint8_t s_reserved[824];
};
static_assert(sizeof(Ext2Superblock) == 1024);
static_assert(offsetof(Ext2Superblock, s_magic) == 56);
static_assert(offsetof(Ext2Superblock, s_lastcheck) == 64);
static_assert(offsetof(Ext2Superblock, s_first_ino) == 84);
static_assert(offsetof(Ext2Superblock, s_block_group_nr) == 90);
static_assert(offsetof(Ext2Superblock, s_uuid) == 104);
static_assert(offsetof(Ext2Superblock, s_last_mounted) == 136);

struct Ext2GroupDescriptor {
    std::uint32_t bg_block_bitmap;
    std::uint32_t bg_inode_bitmap;
    std::uint32_t bg_inode_table;
    std::uint16_t bg_free_blocks_count;
    std::uint16_t bg_free_inodes_count;
    std::uint16_t bg_used_dirs_count;
    std::uint16_t bg_pad;
    std::uint8_t bg_reserved[12];
};
static_assert(sizeof(Ext2GroupDescriptor) == 32);

struct Ext2Inode {
    std::uint16_t i_mode;
    std::uint16_t i_uid;
    std::uint32_t i_size;
    std::uint32_t i_atime;
    std::uint32_t i_ctime;
    std::uint32_t i_mtime;
    std::uint32_t i_dtime;
    std::uint16_t i_gid;
    std::uint16_t i_links_count;
    std::uint32_t i_blocks; // in 512-byte units
    std::uint32_t i_flags;
    std::uint32_t i_osd1;
    std::uint32_t i_block[EXT2_N_BLOCKS];
    std::uint32_t i_generation;
    std::uint32_t i_file_acl;
    std::uint32_t i_dir_acl;
    std::uint32_t i_faddr;
    std::uint8_t i_osd2[12];
};
static_assert(sizeof(Ext2Inode) == EXT2_INODE_SIZE);
static_assert(offsetof(Ext2Inode, i_gid) == 24);
static_assert(offsetof(Ext2Inode, i_blocks) == 28);
static_assert(offsetof(Ext2Inode, i_block) == 40);

// The fixed head of a directory entry; the name follows it, padded to 4.
struct Ext2DirectoryEntry {
    std::uint32_t inode;
    std::uint16_t rec_len;
    std::uint8_t name_len;
    std::uint8_t file_type;
};
static_assert(sizeof(Ext2DirectoryEntry) == 8);

// Record length of an entry that holds just its name: 8 + the name length
// rounded up to a multiple of 4.
constexpr ULONG Ext2DirectoryEntryLength(ULONG nameLength) {
    // Example: "." and ".." both need 12 bytes, and "lost+found" (10 characters) needs 20.
    return (nameLength + 11) & ~3u;
}

// Writes an entry (head and name) at `at` of a directory block.
inline void Ext2PutDirectoryEntry(std::uint8_t* at, std::uint32_t inode, std::uint16_t recLen,
                                  std::string_view name, std::uint8_t fileType) {
    // name_len is 8 bits wide, so callers keep names to 255 bytes. The name is written without a
    // terminator, and the padding bytes keep whatever the buffer held.
    const Ext2DirectoryEntry head{inode, recLen, static_cast<std::uint8_t>(name.size()), fileType};
    std::memcpy(at, &head, sizeof head);
    if (!name.empty())
        std::memcpy(at + sizeof head, name.data(), name.size());
}

inline Ext2DirectoryEntry Ext2GetDirectoryEntry(const std::uint8_t* at) {
    Ext2DirectoryEntry head;
    std::memcpy(&head, at, sizeof head);
    return head;
}

} // namespace kestrune::ext2
