#pragma once
// The FUSE file system of kestrunefsd: a filter that serves a backing folder
// at the mount point and hands operations on registered roots up to the
// service before (or, for written content, after) doing them locally.
//
//   opendir                       -> FolderQuery (0x40), before
//   mkdir                         -> CreateOrOpen (0x50), IsDirectory, before
//   create                        -> CreateOrOpen, new file, before
//   open of an existing file      -> CreateOrOpen, OpenExisting, before
//   unlink, rmdir                 -> Delete (0x70), before
//   flush/release after a write,
//   truncate by path              -> ContentUpdate (0x80), after
//   rename                        -> RenameOrMove (0x90) "old?new", before
//
// Names with "?" or "\" or invalid UTF-8 are refused with EINVAL; symbolic
// links, hard links and device nodes cannot be made. Extended attributes pass
// through to the backing folder.
#include "platform/fsd/daemon/FsdBroker.h"

#define FUSE_USE_VERSION 314
#include <fuse3/fuse.h>

#include <string>

namespace kestrune::fsd {

class FsdFilesystem {
public:
    FsdFilesystem(FsdBroker& broker, std::string backing, int backingFd)
        : broker_(broker), backing_(std::move(backing)), backingFd_(backingFd) {}

    // The operation table for fuse_new; private_data must be this object.
    static fuse_operations Operations();

    // A FUSE file system over this object with the daemon's options
    // (permissions checked by the kernel, named kestrunefsd); null when it
    // cannot be made.
    struct fuse* NewFuse();
    // Serves f until its session ends, with plenty of workers: each
    // operation that waits for the service holds one. fuse_loop_mt's result.
    static int RunLoop(struct fuse* f);

    FsdBroker& Broker() { return broker_; }
    const std::string& Backing() const { return backing_; }
    int BackingFd() const { return backingFd_; }

private:
    FsdBroker& broker_;
    std::string backing_;
    int backingFd_;
};

} // namespace kestrune::fsd
