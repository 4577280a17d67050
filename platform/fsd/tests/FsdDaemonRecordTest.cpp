// The service's record and the daemon's marks beside it through the mount:
// the record is replaced there only by a record and never removed, and a
// mark changes there only in step with the record, as every writer of
// records changes it (the shell extensions write both through the mount). A
// mark that would free an item its record does not free is refused, so that
// no forged mark lets an item the phone knows go while the phone is away.
// Needs /dev/fuse.
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/testing/FsdDaemonFixture.h"
#include "platform/fsd/testing/FsdTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

using namespace kestrune;
using namespace kestrune::fsd::testing;

namespace {

using FsdRecordTest = FsdDaemonFixture;

bool HasMark(const std::string& path, const char* name) {
    return ::lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

// A record as the service stores it, with the fields the marks depend on.
std::string Record(std::uint8_t kind, std::uint8_t syncOff = 0, std::uint8_t target = 0,
                   std::uint8_t status = 0, std::uint8_t localChanged = 0) {
    std::string r(48, '\0');
    r[20] = static_cast<char>(localChanged);
    r[24] = static_cast<char>(kind);
    r[28] = static_cast<char>(status);
    r[32] = static_cast<char>(syncOff);
    r[36] = static_cast<char>(target);
    return r;
}

} // namespace

// Through the mount the record may be replaced by a record only, never by
// anything else, nor taken away: the shell extensions' writes pass, a value
// that is no record fails with "Invalid argument" and leaves the record as it
// was, a removal with "Operation not permitted".
TEST_F(FsdRecordTest, TheRecordIsReplacedThroughTheMountOnlyByARecord) {
    WriteFile(B("/P/f"), "x");
    std::string record(40, '\0');
    record[24] = 4; // a phone file
    ASSERT_EQ(::setxattr(B("/P/f").c_str(), "user.kestrune.sync", record.data(), 25, 0), 0);
    const auto with = [&](std::size_t offset, char value) {
        std::string r = record;
        r[offset] = value;
        return r;
    };
    std::string rootFolder(60, '\0');
    rootFolder[24] = 2;
    rootFolder[32] = 'S'; // the serial, where other records have their switch
    rootFolder[34] = 'N';
    const struct {
        const char* what;
        std::string value;
        bool taken;
    } kCases[] = {
        {"a record", with(32, 1), true},
        {"a whole record", with(36, 2) + std::string(120, '\0'), true},
        {"a phone's root-folder record", rootFolder, true},
        {"text", "garbage", false},
        {"a short value", std::string("junk"), false},
        {"the fields before the transfer only", record.substr(0, 36), false},
        {"no record", std::string(40, '\0'), false},
        {"an empty value", std::string(), false},
        {"an unknown kind", with(24, 6), false},
        {"an unknown status", with(28, 6), false},
        {"a switch that is neither on nor off", with(32, 2), false},
        {"an unknown transfer", with(36, 3), false},
        {"more than a record holds", with(24, 4) + std::string(121, '\x01'), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        char before[200];
        const ssize_t had = ::getxattr(B("/P/f").c_str(), "user.kestrune.sync", before, 200);
        const int r =
            ::setxattr(M("/P/f").c_str(), "user.kestrune.sync", c.value.data(), c.value.size(), 0);
        EXPECT_EQ(r == 0 ? 0 : errno, c.taken ? 0 : EINVAL);
        char now[200];
        const ssize_t n = ::getxattr(B("/P/f").c_str(), "user.kestrune.sync", now, sizeof now);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(now, static_cast<std::size_t>(n)),
                  c.taken ? c.value : std::string(before, static_cast<std::size_t>(had)));
    }
    EXPECT_EQ(::removexattr(M("/P/f").c_str(), "user.kestrune.sync"), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_GT(::getxattr(B("/P/f").c_str(), "user.kestrune.sync", nullptr, 0), 0);
    WriteFile(B("/P/g"), "x");
    EXPECT_EQ(::removexattr(M("/P/g").c_str(), "user.kestrune.sync"), -1);
    EXPECT_EQ(errno, ENODATA);
    // Other attributes as ever.
    ASSERT_EQ(::setxattr(M("/P/f").c_str(), "user.other", "1", 1, 0), 0);
    EXPECT_EQ(::removexattr(M("/P/f").c_str(), "user.other"), 0);
}

// A mark set or removed through the mount asking for more care is taken;
// one freeing the item only where its record frees it so, else "Operation
// not permitted" with the mark as it was (a removal of a mark that is not
// there is "No data available", as ever).
TEST_F(FsdRecordTest, TheDaemonsMarksChangeThroughTheMountOnlyInStepWithTheRecord) {
    const std::string none;
    const struct {
        const char* what;
        std::string record; // none: the item has no record
        bool folder;
        const char* mark;
        bool set;  // set, else removed (the mark there before)
        int error; // what the change through the mount answers
    } kCases[] = {
        {"local-only on a phone file in step", Record(4), false, fsd::FSD_LOCAL_ONLY_XATTR_NAME,
         true, EPERM},
        {"local-only on an item without a record", none, false, fsd::FSD_LOCAL_ONLY_XATTR_NAME,
         true, EPERM},
        {"local-only on an excluded file", Record(4, 1), false, fsd::FSD_LOCAL_ONLY_XATTR_NAME,
         true, 0},
        {"local-only on an ignored item", Record(0), false, fsd::FSD_LOCAL_ONLY_XATTR_NAME, true,
         0},
        {"local-only on an excluded failed first upload", Record(4, 1, 0, 5, 1), false,
         fsd::FSD_LOCAL_ONLY_XATTR_NAME, true, EPERM},
        {"local-only on an excluded folder", Record(3, 1), true, fsd::FSD_LOCAL_ONLY_XATTR_NAME,
         true, 0},
        {"local-only on a phone folder in step", Record(3), true, fsd::FSD_LOCAL_ONLY_XATTR_NAME,
         true, EPERM},
        {"local-only taken from an excluded file", Record(4, 1), false,
         fsd::FSD_LOCAL_ONLY_XATTR_NAME, false, 0},
        {"no-offline on a phone file in step", Record(4), false, fsd::FSD_NO_OFFLINE_XATTR_NAME,
         true, 0},
        {"no-offline taken from a file whose content never arrived", Record(4, 1, 2), false,
         fsd::FSD_NO_OFFLINE_XATTR_NAME, false, EPERM},
        {"no-offline taken from a file whose content arrived", Record(4), false,
         fsd::FSD_NO_OFFLINE_XATTR_NAME, false, 0},
        {"hand-up-opens on a phone file in step", Record(4), false,
         fsd::FSD_HAND_UP_OPENS_XATTR_NAME, true, 0},
        {"hand-up-opens taken from a file fetched at its next open", Record(4, 0, 2), false,
         fsd::FSD_HAND_UP_OPENS_XATTR_NAME, false, EPERM},
        {"hand-up-opens taken from a file in step", Record(4), false,
         fsd::FSD_HAND_UP_OPENS_XATTR_NAME, false, 0},
    };
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string rel = "/P/item" + std::to_string(n++);
        if (c.folder) {
            ASSERT_EQ(::mkdir(B(rel).c_str(), 0755), 0);
        } else {
            WriteFile(B(rel), "x");
        }
        if (!c.record.empty()) {
            ASSERT_EQ(::setxattr(B(rel).c_str(), "user.kestrune.sync", c.record.data(),
                                 c.record.size(), 0),
                      0);
        }
        if (!c.set) {
            ASSERT_EQ(::setxattr(B(rel).c_str(), c.mark, "1", 1, 0), 0);
        }
        const int r = c.set ? ::setxattr(M(rel).c_str(), c.mark, "1", 1, 0)
                            : ::removexattr(M(rel).c_str(), c.mark);
        EXPECT_EQ(r == 0 ? 0 : errno, c.error);
        EXPECT_EQ(HasMark(B(rel), c.mark), c.set == (c.error == 0));
    }
    WriteFile(B("/P/bare"), "x");
    ASSERT_EQ(::setxattr(B("/P/bare").c_str(), "user.kestrune.sync", Record(4, 1, 2).data(), 48, 0),
              0);
    EXPECT_EQ(::removexattr(M("/P/bare").c_str(), fsd::FSD_NO_OFFLINE_XATTR_NAME), -1);
    EXPECT_EQ(errno, ENODATA);
}

// The forgery the refusal stops: a local-only mark set on a file the phone
// knows would let it be deleted while the phone is away, to come back with
// the phone.
TEST_F(FsdRecordTest, NoForgedMarkLetsAFileThePhoneKnowsGoWhileThePhoneIsAway) {
    WriteFile(B("/P/known"), "x");
    ASSERT_EQ(::setxattr(B("/P/known").c_str(), "user.kestrune.sync", Record(4).data(), 48, 0), 0);
    service_.reset();
    const std::string err = dir_ + "/err.txt";
    EXPECT_NE(
        RunShell("setfattr -n user.kestrunefsd.local-only -v 1 " + M("/P/known") + " 2>" + err), 0);
    EXPECT_NE(ReadFile(err).find(std::strerror(EPERM)), std::string::npos) << ReadFile(err);
    EXPECT_NE(RunShell("rm -f " + M("/P/known") + " 2>" + err), 0);
    EXPECT_NE(ReadFile(err).find(std::strerror(EACCES)), std::string::npos) << ReadFile(err);
    EXPECT_TRUE(Exists(B("/P/known")));
}
