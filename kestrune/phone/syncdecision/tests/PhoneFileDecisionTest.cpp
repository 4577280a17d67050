// The listing's per-file decision, one table of cases: every row of the
// rule, the boundaries that move a case from one row to the next, the
// edits on the drive that must never be downloaded over, the phone edits
// never uploaded over, and the conflicts where both copies stay.
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kestrune;

namespace {

// Base time for every case; each time below is T plus or minus a few seconds, so the tolerance
// boundaries read as offsets such as T - 59 and T + 60.
constexpr std::int64_t T = 1'700'000'000;

// One row of the table, filled in field order by aggregate initialization: the inputs to
// DecidePhoneFile, then the expected row, action, ModifiedTime, warning and conflict flag. Cases
// that stop after warning leave the three record fields 0, so with record true they reach the
// by-times rows, since a RemoteModifiedTime of 0 is no three-way base.
struct Case {
    const char* what;
    // Becomes hasRecord; false sends the case to the rows tried without a record.
    bool record;
    // Becomes localChanged; it gives an upload (row 1) unless the phone's copy also moved away
    // from the record or, with no phone copy recorded, the phone now holds one with content.
    bool changed;
    std::optional<std::int64_t> lt; // local time (none: no local copy)
    // None leaves hasLocalSize false and localSize 0, which keeps the tolerance row 3 and the
    // one-size compare rows from applying.
    std::optional<std::uint64_t> ls;
    std::int64_t tr;
    // An sr of 0 is the empty phone copy that leads to rows 5, 10, 11, 13 or 14.
    std::uint64_t sr;
    SyncTarget action;
    // Expected ModifiedTime, which is not always the local time: rows 1, 2, 9, the upload of 10,
    // 11, 13 and 14 carry the phone's time.
    std::int64_t modified;
    // Expected rule row; the loop also derives the expected compare flag from it.
    int row;
    const char* warning; // a word the warning contains, or null
    // Defaults to false; a case that sets a record field must spell this out too, since aggregate
    // initialization fills the fields in order.
    bool conflict = false;
    // The phone copy the record knows (time 0: none), and the time both
    // copies had when they were last the same.
    std::int64_t recordTr = 0;
    // Still matters when recordTr is 0: the unrelated-copy check needs both record fields 0, so
    // "local edit wins whatever the times" with recordSr 10 stays at row 1.
    std::uint64_t recordSr = 0;
    // A 0 here with recordTr set marks a failed transfer's record, which DecidePhoneFile routes to
    // the by-times rows instead of the three-way ones.
    std::int64_t recordMt = 0;
};

// Traced example, "both edited to one size within 60 s": the record knows T and 10 bytes, so the
// three-way rows apply; the drive's 12 bytes differ from 10 and the phone's T + 559 from T, so
// both changed; sizes match and the times are 59 apart, under 60, giving compare row 21 with
// ModifiedTime T + 500, while T + 560 makes them 60 apart and gives conflict row 15.
const Case kCases[] = {
    // with a record
    // (a record that knows the phone copy's size, not its time)
    {"local edit wins whatever the times", true, true, T + 500, 10, T, 10, SyncTarget::Mobile, T, 1,
     nullptr, false, 0, 10},
    {"local edit wins over a larger phone copy within 60 s", true, true, T + 30, 10, T, 999,
     SyncTarget::Mobile, T, 1, nullptr, false, 0, 999},
    {"local edit wins over a newer phone copy", true, true, T - 500, 10, T, 999, SyncTarget::Mobile,
     T, 1, nullptr, false, 0, 999},
    {"local edit, phone copy as the record knows it: upload", true, true, T + 500, 10, T, 10,
     SyncTarget::Mobile, T, 1, nullptr, false, T, 10},
    {"local edit and a newer phone copy: conflict, both stay", true, true, T + 500, 10, T + 900, 10,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10},
    {"local edit and a phone copy of another size: conflict", true, true, T + 500, 10, T, 11,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10},
    {"local edit, no phone copy known to the record, the phone made one meanwhile: conflict", true,
     true, T + 500, 10, T + 900, 10, SyncTarget::None, T + 500, 15, nullptr, true, 0, 0},
    {"local edit, no phone copy known, the phone's of another size within 60 s: conflict", true,
     true, T + 1, 10, T, 11, SyncTarget::None, T + 1, 15, nullptr, true, 0, 0},
    {"local edit, no phone copy known, the phone's of its size within 60 s: compare", true, true,
     T + 1, 10, T, 10, SyncTarget::None, T + 1, 19, nullptr, false, 0, 0},
    {"local edit, no phone copy known, only the create's empty file: upload", true, true, T + 500,
     10, T + 900, 0, SyncTarget::Mobile, T + 900, 1, nullptr, false, 0, 0},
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
    // with a record that knows both copies as last synchronised (T, 10
    // bytes): each side's change is measured against it
    {"nothing changed: nothing, whatever the times say", true, false, T, 10, T, 10,
     SyncTarget::None, T, 18, nullptr, false, T, 10, T},
    {"phone's time other than the drive's, neither changed: nothing", true, false, T - 7, 10, T + 3,
     10, SyncTarget::None, T - 7, 18, nullptr, false, T + 3, 10, T - 7},
    {"drive edited while no service saw it: upload", true, false, T + 500, 11, T, 10,
     SyncTarget::Mobile, T + 500, 16, nullptr, false, T, 10, T},
    {"drive copy of another size at the same time: upload", true, false, T, 12, T, 10,
     SyncTarget::Mobile, T, 16, nullptr, false, T, 10, T},
    {"drive copy emptied: the empty copy goes up", true, false, T + 500, 0, T, 10,
     SyncTarget::Mobile, T + 500, 16, nullptr, false, T, 10, T},
    {"shrinking overwrite, larger phone copy 30 s away: the edit goes up", true, false, T + 30, 5,
     T, 100, SyncTarget::Mobile, T + 30, 16, nullptr, false, T, 100, T},
    {"phone edited: download", true, false, T, 10, T + 900, 12, SyncTarget::LocalPC, T, 17, nullptr,
     false, T, 10, T},
    {"phone edited, older time than the drive's: still a phone edit", true, false, T, 10, T - 900,
     10, SyncTarget::LocalPC, T, 17, nullptr, false, T, 10, T},
    {"phone copy emptied: warning, nothing", true, false, T, 10, T + 900, 0, SyncTarget::None, T, 5,
     "remote zero length", false, T, 10, T},
    {"both edited, no LocalChanged: conflict, both stay", true, false, T + 500, 11, T + 900, 12,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10, T},
    {"drive emptied, phone edited: conflict", true, false, T + 500, 0, T + 900, 12,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10, T},
    {"both edited to one size within 60 s: compare the bytes", true, false, T + 500, 12, T + 559,
     12, SyncTarget::None, T + 500, 21, nullptr, false, T, 10, T},
    {"both edited to one size 60 s apart: conflict", true, false, T + 500, 12, T + 560, 12,
     SyncTarget::None, T + 500, 15, nullptr, true, T, 10, T},
    {"local edit, the phone's changed to its size within 60 s: compare the bytes", true, true,
     T + 500, 12, T + 490, 12, SyncTarget::None, T + 500, 21, nullptr, false, T, 10, T},
    {"no local copy: nothing", true, false, std::nullopt, std::nullopt, T + 900, 12,
     SyncTarget::None, T + 900, 2, nullptr, false, T, 10, T},
    // with a record a failed transfer wrote (ModifiedTime 0): no base
    {"failed download included again: fetched, never sent over the phone's", true, false,
     961'407'000, 0, T, 10, SyncTarget::LocalPC, 961'407'000, 4, nullptr, false, T, 10, 0},
    {"failed upload included again: sent", true, true, 0, 10, T, 10, SyncTarget::Mobile, T, 1,
     nullptr, false, T, 10, 0},
    {"failed upload included again, phone edited meanwhile: conflict", true, true, 0, 10, T + 900,
     12, SyncTarget::None, 0, 15, nullptr, true, T, 10, 0},
    {"failed upload included again, phone edited to its size within 60 s: compare", true, true,
     T + 5, 12, T + 10, 12, SyncTarget::None, T + 5, 21, nullptr, false, T, 10, 0},
    // without a record
    {"only on the phone: download", false, false, std::nullopt, std::nullopt, T, 10,
     SyncTarget::LocalPC, T, 9, nullptr},
    {"only on the phone, empty: still download", false, false, std::nullopt, std::nullopt, T, 0,
     SyncTarget::LocalPC, T, 9, nullptr},
    {"local newer, never sent: conflict, both stay", false, false, T + 100, 10, T, 10,
     SyncTarget::None, T + 100, 10, nullptr, true},
    {"local newer, one size, within 60 s: compare the bytes", false, false, T + 5, 10, T, 10,
     SyncTarget::None, T + 5, 19, nullptr},
    {"local newer, empty, the phone's with content: conflict", false, false, T + 5, 0, T, 10,
     SyncTarget::None, T + 5, 10, nullptr, true},
    {"phone newer, drive's copy never sent: conflict, never downloaded over", false, false, T - 100,
     10, T, 10, SyncTarget::None, T - 100, 12, nullptr, true},
    {"phone newer, one size, within 60 s: compare the bytes", false, false, T - 59, 10, T, 10,
     SyncTarget::None, T - 59, 19, nullptr},
    {"phone newer by 60 s, one size: conflict", false, false, T - 60, 10, T, 10, SyncTarget::None,
     T - 60, 12, nullptr, true},
    {"phone newer, empty: the create's empty file, upload", false, false, T - 5, 10, T, 0,
     SyncTarget::Mobile, T, 10, nullptr},
    {"phone newer, both empty: warning", false, false, T - 5, 0, T, 0, SyncTarget::None, T, 13,
     "WARN_LOCAL_SYNC"},
    {"same time, other sizes: conflict", false, false, T, 10, T, 99, SyncTarget::None, T, 20,
     nullptr, true},
    {"same time, the drive's empty, the phone's not: conflict", false, false, T, 0, T, 9,
     SyncTarget::None, T, 20, nullptr, true},
    {"same time, one size: compare the bytes", false, false, T, 10, T, 10, SyncTarget::None, T, 19,
     nullptr},
    {"phone's copy empty, same time: upload", false, false, T, 10, T, 0, SyncTarget::Mobile, T, 10,
     nullptr},
    {"phone's copy empty, local newer: upload", false, false, T + 5, 10, T, 0, SyncTarget::Mobile,
     T, 10, nullptr},
    {"both empty, same time: nothing", false, false, T, 0, T, 0, SyncTarget::None, T, 14, nullptr},
    {"no record, larger phone copy within 60 s, local newer: conflict (no tolerance row)", false,
     false, T + 30, 5, T, 10, SyncTarget::None, T + 30, 10, nullptr, true},
};

} // namespace

// EXPECT failures let the loop go on, so one run reports every case that decides wrongly.
TEST(PhoneFileDecision, EveryRowOfTheRule) {
    for (const Case& c : kCases) {
        // A fresh PhoneFileFacts per case, so no case sees another's values and the defaults fill
        // every field the case does not map.
        PhoneFileFacts f;
        f.hasRecord = c.record;
        f.localChanged = c.changed;
        f.recordRemoteTime = c.recordTr;
        f.recordRemoteSize = c.recordSr;
        f.recordModifiedTime = c.recordMt;
        // hasLocalTime and hasLocalSize follow the optionals, and value_or(0) gives the 0 the
        // header documents for a missing local copy.
        f.hasLocalTime = c.lt.has_value();
        f.localTime = c.lt.value_or(0);
        f.hasLocalSize = c.ls.has_value();
        f.localSize = c.ls.value_or(0);
        f.remoteTime = c.tr;
        f.remoteSize = c.sr;
        const PhoneFileDecision d = DecidePhoneFile(f);
        // Tags every check below with the case's description; it comes after the call, but
        // failures can only come from the checks that follow it.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(d.row, c.row);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.modifiedTime, c.modified);
        EXPECT_EQ(d.conflict, c.conflict);
        // Compare is not a table field: it is expected set for rows 19 and 21 only, so a compare
        // leaking into any other row fails here.
        EXPECT_EQ(d.compare, c.row == 19 || c.row == 21);
        if (c.warning == nullptr) {
            EXPECT_EQ(d.warning, nullptr);
        } else {
            // ASSERT_NE returns from the test on a null warning, ending the loop for the remaining
            // cases, so no std::string is built from null.
            ASSERT_NE(d.warning, nullptr);
            // Matches a substring, e.g. "remote zero length" is found inside the row 5 format; the
            // whole format is printed on failure.
            EXPECT_NE(std::string(d.warning).find(c.warning), std::string::npos) << d.warning;
        }
    }
}
