#pragma once
// What kestrune-loopmount and kestrunefd say to each other over the
// helper's standard output and input, one line each.
//
// kestrune-loopmount --way kernel|udisks IMAGE DIR, with the image open
// (read and write, locked) as descriptor 3, says first one of:
//   "mounted DEVICE PATH"   the volume is mounted at PATH (the rest of the
//                           line), served from the loop device DEVICE
//   "unavailable REASON"    this way cannot be used here; nothing was set up
//   "refused REASON"        the kernel's ext2 driver refuses the image
//   "failed ERRNO REASON"   another error
// and, once mounted, answers each command it reads:
//   "unmount" or "unmount lazy"  ->  "unmounted" (the loop device is then
//                                    freed and the helper ends), "busy", or
//                                    "error ERRNO"
// At the end of its input, or on SIGTERM, SIGINT, SIGHUP or SIGQUIT, it
// unmounts (waiting a few seconds for users to let go, then detaching
// lazily), frees the loop device and ends; when someone else unmounts its
// volume it frees the loop device and ends.

namespace kestrune::filedisk::loopmount {

inline constexpr const char* kMounted = "mounted";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kUnmount = "unmount";
inline constexpr const char* kUnmountLazy = "unmount lazy";
inline constexpr const char* kUnmounted = "unmounted";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kError = "error";

// The descriptor the image arrives on.
constexpr int kImageFd = 3;

} // namespace kestrune::filedisk::loopmount
