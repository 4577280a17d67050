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

PhoneFileDecision Compare(int row, std::int64_t modified) {
    PhoneFileDecision d = Make(row, SyncTarget::None, modified);
    d.compare = true;
    return d;
}

std::int64_t Apart(std::int64_t a, std::int64_t b) {
    return a > b ? a - b : b - a;
}

// Two copies of one name that no record ties together: the phone's (with
// content) and the drive's. Of another size they differ; of the same size
// and made within the tolerance of each other they may be one content
// (a copy whose record was not written yet), which only their bytes tell;
// otherwise they count as two. Two different contents are a conflict
// whatever their times. row is the conflict's row.
PhoneFileDecision WeighUnrelatedCopies(const PhoneFileFacts& f, int row, std::int64_t modified) {
    const std::uint64_t ls = f.hasLocalSize ? f.localSize : 0;
    if (f.hasLocalSize && ls == f.remoteSize &&
        Apart(f.localTime, f.remoteTime) < kPhoneCopyToleranceSeconds) {
        return Compare(19, modified);
    }
    return Conflict(row, modified);
}

// Both copies changed since the record's last synchronisation. Of one size
// and made within the tolerance of each other they may hold one content
// (the same edit made on both sides, or the same file saved to both), which
// only their bytes tell: in step then, otherwise a conflict. Otherwise a
// conflict at once.
PhoneFileDecision WeighBothChanged(const PhoneFileFacts& f, std::int64_t modified) {
    if (f.hasLocalSize && f.localSize == f.remoteSize &&
        Apart(f.localTime, f.remoteTime) < kPhoneCopyToleranceSeconds) {
        return Compare(21, modified);
    }
    return Conflict(15, modified);
}

constexpr const char* kRemoteEmpty =
    "WARN_REMOTE_SYNC: %s has remote zero length, overwriting of local file cancelled";

// The rows of a record that knows both copies as they were last synchronised.
PhoneFileDecision DecideThreeWay(const PhoneFileFacts& f) {
    const std::int64_t tr = f.remoteTime;
    const std::int64_t lt = f.localTime;
    if (!f.hasLocalTime) {
        return Make(2, SyncTarget::None, tr);
    }
    const bool drive = DriveCopyChanged(f);
    const bool phone = PhoneCopyChanged(f);
    if (drive && phone) {
        return WeighBothChanged(f, lt);
    }
    if (f.localChanged) {
        return Make(1, SyncTarget::Mobile, tr);
    }
    if (drive) {
        return Make(16, SyncTarget::Mobile, lt);
    }
    if (phone) {
        if (f.remoteSize == 0) {
            return Make(5, SyncTarget::None, lt, kRemoteEmpty);
        }
        return Make(17, SyncTarget::LocalPC, lt);
    }
    return Make(18, SyncTarget::None, lt);
}

// The rows of a record that knows no phone copy: only times and sizes.
PhoneFileDecision DecideByTimes(const PhoneFileFacts& f) {
    const std::int64_t tr = f.remoteTime;
    const std::int64_t lt = f.localTime;
    const std::uint64_t sr = f.remoteSize;
    const std::uint64_t ls = f.hasLocalSize ? f.localSize : 0;
    if (f.localChanged) {
        if (PhoneCopyChanged(f)) {
            return WeighBothChanged(f, f.hasLocalTime ? lt : tr);
        }
        // The record knows no phone copy with content (the drive's copy
        // never arrived): one the phone holds now was made there meanwhile,
        // a change on both sides, unless it is the drive's content itself.
        if (f.recordRemoteTime == 0 && f.recordRemoteSize == 0 && sr != 0 && f.hasLocalTime) {
            return WeighUnrelatedCopies(f, 15, lt);
        }
        return Make(1, SyncTarget::Mobile, tr);
    }
    if (!f.hasLocalTime) {
        return Make(2, SyncTarget::None, tr);
    }
    const std::int64_t apart = Apart(tr, lt);
    if (f.hasLocalSize && sr > ls && apart < kPhoneCopyToleranceSeconds) {
        return Make(3, SyncTarget::LocalPC, lt);
    }
    if (tr > lt) {
        if (sr != 0) {
            return Make(4, SyncTarget::LocalPC, lt);
        }
        return Make(5, SyncTarget::None, lt, kRemoteEmpty);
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

} // namespace

bool DriveCopyChanged(const PhoneFileFacts& f) {
    if (f.localChanged) {
        return true;
    }
    // The record holds the size as 32 bits, as the phone reports it.
    const auto ls = static_cast<std::uint32_t>(f.hasLocalSize ? f.localSize : 0);
    return f.hasLocalTime && (f.localTime != f.recordModifiedTime ||
                              ls != static_cast<std::uint32_t>(f.recordRemoteSize));
}

bool PhoneCopyChanged(const PhoneFileFacts& f) {
    return f.recordRemoteTime != 0 &&
           (f.remoteTime != f.recordRemoteTime || f.remoteSize != f.recordRemoteSize);
}

PhoneFileDecision DecidePhoneFile(const PhoneFileFacts& f) {
    const std::int64_t tr = f.remoteTime;
    const std::int64_t lt = f.localTime;
    const std::uint64_t sr = f.remoteSize;
    const std::uint64_t ls = f.hasLocalSize ? f.localSize : 0;

    if (f.hasRecord) {
        // A record written by a failed transfer (ModifiedTime 0) or before
        // the phone's copy was known is no base to weigh changes against.
        return f.recordRemoteTime != 0 && f.recordModifiedTime != 0 ? DecideThreeWay(f)
                                                                    : DecideByTimes(f);
    }
    if (!f.hasLocalTime) {
        return Make(9, SyncTarget::LocalPC, tr);
    }
    // An empty phone copy and a drive copy with content: as a rule the
    // empty file a create made on the phone for the drive's file before the
    // engine ended, its content not sent yet (and its record not written),
    // whatever the times say (a copy program may have given the drive's copy
    // an older time than the create's). The content goes up; the phone
    // loses nothing by it.
    if (sr == 0 && ls != 0) {
        return Make(10, SyncTarget::Mobile, tr);
    }
    // Both copies empty: one content, whatever the times.
    if (sr == 0) {
        if (lt > tr) {
            return Make(11, SyncTarget::None, tr, "WARN_REMOTE_SYNC: %s local zero length");
        }
        if (lt < tr) {
            return Make(13, SyncTarget::None, tr, "WARN_LOCAL_SYNC: %s local zero length");
        }
        return Make(14, SyncTarget::None, tr);
    }
    return WeighUnrelatedCopies(f, lt > tr ? 10 : (lt < tr ? 12 : 20), lt);
}

} // namespace kestrune
