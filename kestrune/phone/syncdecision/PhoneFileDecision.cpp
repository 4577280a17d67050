#include "kestrune/phone/syncdecision/PhoneFileDecision.h"

namespace kestrune {

namespace {

PhoneFileDecision Make(int row, SyncTarget action, std::int64_t modified,
                       const char* warning = nullptr) {
    PhoneFileDecision d;
    d.row = row;
    d.action = action;
    d.modifiedTime = modified;
    d.warning = warning;
    return d;
}

PhoneFileDecision Conflict(int row, std::int64_t modified) {
    PhoneFileDecision d = Make(row, SyncTarget::None, modified);
    d.conflict = true;
    return d;
}

} // namespace

PhoneFileDecision DecidePhoneFile(const PhoneFileFacts& f) {
    const std::int64_t tr = f.remoteTime;
    const std::int64_t lt = f.localTime;
    const std::uint64_t sr = f.remoteSize;
    const std::uint64_t ls = f.hasLocalSize ? f.localSize : 0;

    if (f.hasRecord) {
        if (f.localChanged) {
            if (f.recordRemoteTime != 0 && (tr != f.recordRemoteTime || sr != f.recordRemoteSize)) {
                return Conflict(15, f.hasLocalTime ? lt : tr);
            }
            return Make(1, SyncTarget::Mobile, tr);
        }
        if (!f.hasLocalTime) {
            return Make(2, SyncTarget::None, tr);
        }
        const std::int64_t apart = tr > lt ? tr - lt : lt - tr;
        if (f.hasLocalSize && sr > ls && apart < kPhoneCopyToleranceSeconds) {
            return Make(3, SyncTarget::LocalPC, lt);
        }
        if (tr > lt) {
            if (sr != 0) {
                return Make(4, SyncTarget::LocalPC, lt);
            }
            return Make(5, SyncTarget::None, lt,
                        "WARN_REMOTE_SYNC: %s has remote zero length, overwriting of local file "
                        "cancelled");
        }
        if (tr < lt) {
            if (ls != 0) {
                return Make(6, SyncTarget::Mobile, lt);
            }
            return Make(7, SyncTarget::None, lt,
                        "WARN_REMOTE_SYNC: %s has local zero length, overwriting of remote file "
                        "cancelled");
        }
        return Make(8, SyncTarget::None, lt);
    }

    if (!f.hasLocalTime) {
        return Make(9, SyncTarget::LocalPC, tr);
    }
    if (lt > tr) {
        if (ls != 0) {
            return Conflict(10, lt);
        }
        return Make(11, SyncTarget::None, tr, "WARN_REMOTE_SYNC: %s local zero length");
    }
    if (lt < tr) {
        if (sr != 0) {
            return Conflict(12, lt);
        }
        return Make(13, SyncTarget::None, tr, "WARN_LOCAL_SYNC: %s local zero length");
    }
    return Make(14, SyncTarget::None, tr);
}

} // namespace kestrune
