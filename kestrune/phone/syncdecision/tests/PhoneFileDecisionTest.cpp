// The listing's per-file decision, one table of cases: every row of the
// rule, the boundaries that move a case from one row to the next, the
// edits on the drive that must never be downloaded over, and the conflicts
// where both copies stay.
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kestrune;

namespace {

constexpr std::int64_t T = 1'700'000'000;

struct Case {
    const char* what;
    bool record;
    bool changed;
    std::optional<std::int64_t> lt; // local time (none: no local copy)
    std::optional<std::uint64_t> ls;
    std::int64_t tr;
    std::uint64_t sr;
    SyncTarget action;
    std::int64_t modified;
    int row;
    const char* warning; // a word the warning contains, or null
    bool conflict = false;
    // The phone copy the record knows (time 0: none).
    std::int64_t recordTr = 0;
    std::uint64_t recordSr = 0;
};

const Case kCases[] = {
    // with a record
    {"local edit wins whatever the times", true, true, T + 500, 10, T, 10, SyncTarget::Mobile, T, 1,
     nullptr},
    {"local edit wins over a larger phone copy within 60 s", true, true, T + 30, 10, T, 999,
     SyncTarget::Mobile, T, 1, nullptr},
    {"local edit wins over a newer phone copy", true, true, T - 500, 10, T, 999, SyncTarget::Mobile,
     T, 1, nullptr},
    {"local edit, phone copy as the record knows it: upload", true, true, T + 500, 10, T, 10,
     SyncTarget::Mobile, T, 1, nullptr, false, T, 10},
    {"local edit and a newer phone copy: conflict, both stay", true, true, T + 500, 10, T + 900, 10,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10},
    {"local edit and a phone copy of another size: conflict", true, true, T + 500, 10, T, 11,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10},
    {"local edit, no phone copy known to the record: upload", true, true, T + 500, 10, T + 900, 10,
     SyncTarget::Mobile, T + 900, 1, nullptr, false, 0, 0},
    {"record without local copy: nothing", true, false, std::nullopt, std::nullopt, T, 10,
     SyncTarget::None, T, 2, nullptr},
    {"local 30 s newer but smaller: download", true, false, T + 30, 5, T, 10, SyncTarget::LocalPC,
     T + 30, 3, nullptr},
    {"phone 59 s newer and larger: tolerance row", true, false, T - 59, 5, T, 10,
     SyncTarget::LocalPC, T - 59, 3, nullptr},
    {"local 60 s newer and smaller: outside tolerance, upload", true, false, T + 60, 5, T, 10,
     SyncTarget::Mobile, T + 60, 6, nullptr},
    {"phone newer: download", true, false, T - 100, 10, T, 10, SyncTarget::LocalPC, T - 100, 4,
     nullptr},
    {"phone newer but empty: warning, nothing", true, false, T - 100, 10, T, 0, SyncTarget::None,
     T - 100, 5, "remote zero length"},
    {"local 30 s newer, equal size: upload", true, false, T + 30, 10, T, 10, SyncTarget::Mobile,
     T + 30, 6, nullptr},
    {"local newer but empty: warning, nothing", true, false, T + 100, 0, T, 0, SyncTarget::None,
     T + 100, 7, "local zero length, overwriting of remote"},
    {"same time: nothing", true, false, T, 10, T, 10, SyncTarget::None, T, 8, nullptr},
    {"same time, phone larger: tolerance row", true, false, T, 10, T, 11, SyncTarget::LocalPC, T, 3,
     nullptr},
    // without a record
    {"only on the phone: download", false, false, std::nullopt, std::nullopt, T, 10,
     SyncTarget::LocalPC, T, 9, nullptr},
    {"only on the phone, empty: still download", false, false, std::nullopt, std::nullopt, T, 0,
     SyncTarget::LocalPC, T, 9, nullptr},
    {"local newer, never sent: conflict, both stay", false, false, T + 5, 10, T, 10,
     SyncTarget::None, T + 5, 10, nullptr, true},
    {"local newer, empty: warning", false, false, T + 5, 0, T, 10, SyncTarget::None, T, 11,
     "WARN_REMOTE_SYNC: %s local zero length"},
    {"phone newer, drive's copy never sent: conflict, never downloaded over", false, false, T - 5,
     10, T, 10, SyncTarget::None, T - 5, 12, nullptr, true},
    {"phone newer, empty: warning", false, false, T - 5, 10, T, 0, SyncTarget::None, T, 13,
     "WARN_LOCAL_SYNC"},
    {"same time: nothing", false, false, T, 10, T, 99, SyncTarget::None, T, 14, nullptr},
    {"no record, larger phone copy within 60 s, local newer: conflict (no tolerance row)", false,
     false, T + 30, 5, T, 10, SyncTarget::None, T + 30, 10, nullptr, true},
};

} // namespace

TEST(PhoneFileDecision, EveryRowOfTheRule) {
    for (const Case& c : kCases) {
        PhoneFileFacts f;
        f.hasRecord = c.record;
        f.localChanged = c.changed;
        f.recordRemoteTime = c.recordTr;
        f.recordRemoteSize = c.recordSr;
        f.hasLocalTime = c.lt.has_value();
        f.localTime = c.lt.value_or(0);
        f.hasLocalSize = c.ls.has_value();
        f.localSize = c.ls.value_or(0);
        f.remoteTime = c.tr;
        f.remoteSize = c.sr;
        const PhoneFileDecision d = DecidePhoneFile(f);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d.row, c.row);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.modifiedTime, c.modified);
        EXPECT_EQ(d.conflict, c.conflict);
        if (c.warning == nullptr) {
            EXPECT_EQ(d.warning, nullptr);
        } else {
            ASSERT_NE(d.warning, nullptr);
            EXPECT_NE(std::string(d.warning).find(c.warning), std::string::npos) << d.warning;
        }
    }
}
