#pragma once
// How a requested block count becomes groups, inode tables and a final block
// count, and which groups carry a superblock copy.
#include "platform/win/WinTypes.h"

namespace kestrune::ext2 {

struct Ext2Geometry {
    ULONG BlocksCount = 0; // after any tail was left outside
    ULONG InodesCount = 0; // InodesPerGroup x Groups
    ULONG Groups = 0;
    ULONG DescriptorBlocks = 0; // D
    ULONG InodesPerGroup = 0;   // P, a multiple of 8, at most 8192
    ULONG InodeTableBlocks = 0; // T
    ULONG LastGroupBlocks = 0;  // blocks in the last group (8192 when it is full)
};

// Runs the geometry rule on a requested block count (1 KiB blocks, one inode
// per KiB requested). A tail too short to hold a group's tables and 50 data
// blocks is left outside the file system. False when the volume is too small
// to hold one group.
bool Ext2ComputeGeometry(ULONG requestedBlocks, Ext2Geometry& geometry);

// Sparse superblocks: groups 0 and 1 and every power of 3, 5 and 7 carry a
// superblock copy and a copy of the descriptor table.
bool Ext2GroupHasSuperblock(ULONG group);

// The blocks group g spans: 8192, or what is left in the last group.
ULONG Ext2GroupBlocks(const Ext2Geometry& geometry, ULONG group);

} // namespace kestrune::ext2
