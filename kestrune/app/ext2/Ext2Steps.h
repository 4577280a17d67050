#pragma once
// The steps and record helpers of the formatter, on one format context. Each
// answers true on success; on failure the context holds the failing status.
#include "kestrune/app/ext2/Ext2FormatContext.h"
#include "kestrune/app/ext2/Ext2Formatter.h"

#include <string_view>

namespace kestrune::ext2 {

// Steps, in the order FormatExt2Volume runs them.
bool Ext2SetupParameters(Ext2FormatContext& ctx, const char* target, ULONG sizeKiB);
bool Ext2InitializeSuperblock(Ext2FormatContext& ctx);
bool Ext2SetCreatorOs(Ext2Superblock& superblock, std::string_view name);
bool Ext2AllocateTables(Ext2FormatContext& ctx);
bool Ext2AllocateGroupTables(Ext2FormatContext& ctx, ULONG group);
bool Ext2WriteInodeTables(Ext2FormatContext& ctx, const Ext2Progress& progress,
                          const Ext2Cancelled& cancelled);
bool Ext2CreateRootDirectory(Ext2FormatContext& ctx);
bool Ext2CreateLostAndFound(Ext2FormatContext& ctx);
bool Ext2ReserveInodes(Ext2FormatContext& ctx);
bool Ext2CreateBadBlockInode(Ext2FormatContext& ctx);
bool Ext2FlushFileSystem(Ext2FormatContext& ctx);
bool Ext2WriteBitmaps(Ext2FormatContext& ctx);

// Allocation.
bool Ext2FindFreeBlocks(Ext2FormatContext& ctx, ULONG start, ULONG limit, ULONG count,
                        ULONG& first);
bool Ext2NewBlock(Ext2FormatContext& ctx, ULONG goal, ULONG& block);
bool Ext2NewZeroedBlock(Ext2FormatContext& ctx, ULONG goal, ULONG& block);
bool Ext2NewInode(Ext2FormatContext& ctx, ULONG parent, ULONG& inode);
void Ext2BlockAllocStats(Ext2FormatContext& ctx, ULONG block, int n);
void Ext2InodeAllocStats(Ext2FormatContext& ctx, ULONG inode, int n, bool isDirectory);

// Records.
bool Ext2ReadInode(Ext2FormatContext& ctx, ULONG inode, Ext2Inode& record);
bool Ext2WriteInode(Ext2FormatContext& ctx, ULONG inode, const Ext2Inode& record);
bool Ext2ReadBlock(Ext2FormatContext& ctx, ULONG block, void* buffer);
bool Ext2WriteBlock(Ext2FormatContext& ctx, ULONG block, const void* data);
// Maps `block` as the next logical block of the in-memory record; the caller
// counts the data block in i_blocks, an indirect block made here is counted.
bool Ext2AppendBlock(Ext2FormatContext& ctx, Ext2Inode& record, ULONG block);
// inode 0 takes a new one; an empty name makes a directory that is its own
// parent (the root). The new inode's number is returned through `made`.
bool Ext2MakeDirectory(Ext2FormatContext& ctx, ULONG parent, ULONG inode, std::string_view name,
                       ULONG* made = nullptr);
bool Ext2AddDirectoryEntry(Ext2FormatContext& ctx, ULONG directory, std::string_view name,
                           ULONG inode, BYTE fileType);

// The seconds-since-1970 stamp used for every time field written now.
ULONG Ext2Now();

} // namespace kestrune::ext2
