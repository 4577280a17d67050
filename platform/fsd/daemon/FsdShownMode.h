#pragma once
// The mode an item shows through the mount where its backing item carries
// another. The service reads and writes its record on every item of the
// backing folder, and the daemon reads the marks beside it, as the user who
// owns the items; the system lets a process read an item's extended
// attributes only where it may read the item, and set them only where it
// may write it. So the owner's bits of a backing item always allow reading
// and writing (and searching, on a folder), whatever the user made of them:
// a file its owner made unreadable (chmod 000) or read-only (git's objects,
// 0444) keeps a record the service can reach.
//
// A mode that takes any of those bits from the owner, or has the sticky
// bit, is kept in the attribute FSD_KEPT_MODE_XATTR_NAME (octal text), and
// the backing item carries the sticky bit as the sign of it: on a file the
// bit means nothing to the system, and on a folder it bars nobody here (the
// daemon and the service own the folder, and the owner of a folder may
// remove anything in it). The daemon shows the kept mode and checks every
// operation against it, so through the mount the item is as its owner left
// it; items without the sign show their own mode and cost nothing more.
//
// The attribute is written before the sign is set and removed after the
// sign is taken away, so that an item never shows a mode it was not given.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestrune::fsd {

// Whether the mode (its permission, set-ID and sticky bits) of a folder
// (dir) or file must be kept beside the backing item.
bool IsKeptMode(mode_t mode, bool dir);

// Puts the kept mode into st, the attributes just read of a backing item,
// when the item carries the sign: read through fd when it is not -1, else
// at full (not followed). Anything else is left as it is.
void ShowKeptMode(struct stat& st, int fd, const std::string& full);

// Gives the backing item (through fd when it is not -1, else at full) the
// mode shown (permission, set-ID and sticky bits): the mode itself where it
// needs no keeping, else the kept mode and the backing mode that stands for
// it. 0 or the errno of the step that failed.
int SetShownMode(int fd, const std::string& full, mode_t shown);

} // namespace kestrune::fsd
