/*
 * Edits and inspects an ext2 image's superblock through libext2fs while nothing serves the image.
 * The three writers share ChangeFileSystem. It opens the image read-write, rejects a file system
 * whose superblock or group descriptors are unusable, runs the change callback, then closes the
 * file system, writing out what the callback marked dirty. ImageTimeRange only opens the image to
 * read its inode size.
 */
#include "platform/filedisk/daemon/ImageSuperblock.h"

#include "platform/win/Win32Error.h"

#include <cstring>
#include <ext2fs/ext2fs.h>

namespace kestrune::filedisk {

namespace {

template <typename Change> DWORD ChangeFileSystem(const std::string& image, Change change) {
    ext2_filsys fs = nullptr;
    errcode_t err = ext2fs_open(image.c_str(), EXT2_FLAG_RW, 0, 0, unix_io_manager, &fs);
    if (err != 0) {
        if (err == EXT2_ET_BAD_MAGIC || err == EXT2_ET_SB_CSUM_INVALID ||
            err == EXT2_ET_CORRUPT_SUPERBLOCK || err == EXT2_ET_SHORT_READ ||
            err == EXT2_ET_UNSUPP_FEATURE || err == EXT2_ET_RO_UNSUPP_FEATURE)
            return ERROR_UNRECOGNIZED_VOLUME;
        // Codes below 4096 are plain errno values, mapped through Win32ErrorFromErrno (e.g.
        // ENOENT, 2). The library's own error-table codes lie far above that range and count as an
        // unreadable volume.
        return err > 0 && err < 4096 ? Win32ErrorFromErrno(static_cast<int>(err))
                                     : ERROR_UNRECOGNIZED_VOLUME;
    }
    // Group descriptors that place bitmaps or inode tables outside their
    // group: a damaged volume that no file system should serve.
    if (ext2fs_check_desc(fs) != 0) {
        ext2fs_free(fs);
        return ERROR_UNRECOGNIZED_VOLUME;
    }
    change(fs);
    // Dirty state is flushed here, so a close error is a write error; library codes become
    // ERROR_WRITE_FAULT.
    err = ext2fs_close_free(&fs);
    if (err != 0)
        return err > 0 && err < 4096 ? Win32ErrorFromErrno(static_cast<int>(err))
                                     : ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

} // namespace

DWORD EnableExtendedAttributes(const std::string& image) {
    return ChangeFileSystem(image, [](ext2_filsys fs) {
        fs->super->s_feature_compat |= EXT2_FEATURE_COMPAT_EXT_ATTR;
        ext2fs_mark_super_dirty(fs);
    });
}

std::optional<fsd::FsdTimeRange> ImageTimeRange(const std::string& image) {
    ext2_filsys fs = nullptr;
    if (ext2fs_open(image.c_str(), 0, 0, 0, unix_io_manager, &fs) != 0)
        return std::nullopt;
    // Only 128-byte inodes lack the extra time fields, so only they narrow the range. A file
    // system that cannot be opened gives nullopt, as larger inodes do.
    const bool oldInodes = EXT2_INODE_SIZE(fs->super) == EXT2_GOOD_OLD_INODE_SIZE;
    ext2fs_close_free(&fs);
    if (!oldInodes)
        return std::nullopt;
    return fsd::FSD_32BIT_TIMES;
}

DWORD WriteVolumeLabel(const std::string& image, const std::string& label) {
    return ChangeFileSystem(image, [&](ext2_filsys fs) {
        ext2_super_block* sb = fs->super;
        // Clearing first leaves no bytes of an older, longer name. A label of 16 bytes or more
        // fills the field with no terminating zero, and anything longer is cut.
        std::memset(sb->s_volume_name, 0, sizeof sb->s_volume_name);
        std::memcpy(sb->s_volume_name, label.data(),
                    label.size() < sizeof sb->s_volume_name ? label.size()
                                                            : sizeof sb->s_volume_name);
        ext2fs_mark_super_dirty(fs);
    });
}

DWORD GiveRootFolderTo(const std::string& image, uid_t uid, gid_t gid) {
    return ChangeFileSystem(image, [&](ext2_filsys fs) {
        ext2_inode inode{};
        // Only a root folder still owned by uid 0 is given away. On a read failure or any other
        // owner the callback changes nothing, and the close still reports success.
        if (ext2fs_read_inode(fs, EXT2_ROOT_INO, &inode) != 0 || inode_uid(inode) != 0)
            return;
        // 32-bit ids are split into low and high 16 bits; e.g. uid 70000 stores 4464 in i_uid and
        // 1 in the high field.
        inode.i_uid = static_cast<__u16>(uid);
        ext2fs_set_i_uid_high(inode, uid >> 16);
        inode.i_gid = static_cast<__u16>(gid);
        ext2fs_set_i_gid_high(inode, gid >> 16);
        ext2fs_write_inode(fs, EXT2_ROOT_INO, &inode);
    });
}

} // namespace kestrune::filedisk
