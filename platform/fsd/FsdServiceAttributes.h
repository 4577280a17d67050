#pragma once
// The extended attributes the service keeps on items of the backing folder:
// its record and the marks kestrunefsd reads beside it. Through the mount
// they are read and written by name (the shell extensions do), but never
// listed: a copy that keeps attributes (cp -a, rsync -X, mv between two
// phones, tar --xattrs) would otherwise give the new file the record of the
// one it was copied from, and the service would take the copy for that file.
#include <string_view>

#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"

namespace kestrune::fsd {

// The mode kestrunefsd keeps for an item whose backing item carries another
// (daemon/FsdShownMode.h). Only the daemon reads and writes it: through the
// mount it is neither listed, read nor written.
inline constexpr const char* FSD_KEPT_MODE_XATTR_NAME = "user.kestrunefsd.mode";

inline bool IsServiceAttribute(std::string_view name) {
    return name == FSD_RECORD_XATTR_NAME || name == FSD_NO_OFFLINE_XATTR_NAME ||
           name == FSD_LOCAL_ONLY_XATTR_NAME || name == FSD_HAND_UP_OPENS_XATTR_NAME ||
           name == FSD_KEPT_MODE_XATTR_NAME;
}

} // namespace kestrune::fsd
