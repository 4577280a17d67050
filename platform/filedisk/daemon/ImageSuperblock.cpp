#include "platform/filedisk/daemon/ImageSuperblock.h"

#include "platform/win/Win32Error.h"

#include <cstring>
#include <ext2fs/ext2fs.h>

namespace kestrune::filedisk {

namespace {

template <typename Change> DWORD ChangeSuperblock(const std::string& image, Change change) {
    ext2_filsys fs = nullptr;
    errcode_t err = ext2fs_open(image.c_str(), EXT2_FLAG_RW, 0, 0, unix_io_manager, &fs);
    if (err != 0) {
        if (err == EXT2_ET_BAD_MAGIC || err == EXT2_ET_SB_CSUM_INVALID ||
            err == EXT2_ET_CORRUPT_SUPERBLOCK || err == EXT2_ET_SHORT_READ ||
            err == EXT2_ET_UNSUPP_FEATURE || err == EXT2_ET_RO_UNSUPP_FEATURE)
            return ERROR_UNRECOGNIZED_VOLUME;
        return err > 0 && err < 4096 ? Win32ErrorFromErrno(static_cast<int>(err))
                                     : ERROR_UNRECOGNIZED_VOLUME;
    }
    change(fs->super);
    ext2fs_mark_super_dirty(fs);
    err = ext2fs_close_free(&fs);
    if (err != 0)
        return err > 0 && err < 4096 ? Win32ErrorFromErrno(static_cast<int>(err))
                                     : ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

} // namespace

DWORD EnableExtendedAttributes(const std::string& image) {
    return ChangeSuperblock(
        image, [](ext2_super_block* sb) { sb->s_feature_compat |= EXT2_FEATURE_COMPAT_EXT_ATTR; });
}

DWORD WriteVolumeLabel(const std::string& image, const std::string& label) {
    return ChangeSuperblock(image, [&](ext2_super_block* sb) {
        std::memset(sb->s_volume_name, 0, sizeof sb->s_volume_name);
        std::memcpy(sb->s_volume_name, label.data(),
                    label.size() < sizeof sb->s_volume_name ? label.size()
                                                            : sizeof sb->s_volume_name);
    });
}

} // namespace kestrune::filedisk
