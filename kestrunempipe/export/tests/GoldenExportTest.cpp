// The export of a small Maildir (tests/maildir) compared byte for byte with
// the expected mail folders (tests/golden); attached mails become .msg files
// that msgconvert reads. Run with KESTRUNE_UPDATE_GOLDEN=1 to write the
// expected folders anew after a deliberate change.
#include "kestrunempipe/export/testing/ExportTestSupport.h"

#include "kestrunempipe/export/MapiExchangeSession.h"
#include "platform/mapi/MapiLogon.h"
#include "platform/mapi/testing/MsgConvert.h"
#include "platform/registry/RegKey.h"

#include <sys/stat.h>

namespace kestrune::mpipe::testing {
namespace {

namespace fs = std::filesystem;

// Root of the fixtures: tests/maildir is the mailbox exported and tests/golden holds the expected
// tree.
const std::string kFixtures = KESTRUNE_EXPORT_FIXTURES;

// An attached mail that the export turns into a .msg file, with text that its converted form must
// contain.
struct ExpectedMsg {
    const char* path;
    const char* subject;
    const char* body;
};
// The last folder repeats the attached mail's subject cut to 35 characters. The file is checked
// through msgconvert and kept out of the golden tree.
const ExpectedMsg kMsgFiles[] = {
    {"2009-12-24, Thu/11.00 AM Carl/Fwd_ Meeting/Meeting minutes for the whole proje.msg",
     "Subject: Meeting minutes for the whole project team", "Budget approved. Plan agreed."},
};

// Path, kind, size and modification time of everything below root.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        // Keyed by path relative to root. Mode, size and nanosecond modification time together
        // make a file rewritten with identical bytes compare unequal.
        out[fs::relative(e.path(), root).string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

class GoldenExport : public ExportFixture {
protected:
    // Points the current user's profile at the fixture Maildir before any session is made, so
    // every Pass reads that mailbox.
    GoldenExport() {
        RegKey key;
        EXPECT_EQ(key.Create(HKEY_CURRENT_USER, mapi::kProfileKey), ERROR_SUCCESS);
        EXPECT_EQ(key.SetString(mapi::kProfileMaildirValue, kFixtures + "/maildir"), ERROR_SUCCESS);
    }

    // One full export through a fresh session; the result is whether the pass reports itself
    // complete.
    bool Pass() {
        MapiExchangeSession session(clock_);
        EXPECT_TRUE(session.Logon());
        return session.ExportMessages(job_).complete;
    }
};

TEST_F(GoldenExport, MaildirExportsAsExpected) {
    ASSERT_TRUE(Pass());
    auto exported = Exported();
    // Each .msg file is erased from the map after its check, so the golden comparison covers only
    // the other files and the final count adds them back.
    for (const auto& m : kMsgFiles) {
        ASSERT_TRUE(exported.count(m.path)) << m.path;
        exported.erase(m.path);
        const auto converted = mapi::testing::MsgConvert(Out(m.path));
        EXPECT_EQ(converted.exitCode, 0) << m.path << "\n" << converted.errors;
        EXPECT_NE(converted.eml.find(m.subject), std::string::npos) << converted.eml;
        EXPECT_NE(converted.eml.find(m.body), std::string::npos) << converted.eml;
    }

    const std::string golden = kFixtures + "/golden";
    // When KESTRUNE_UPDATE_GOLDEN starts with '1', the golden tree is deleted and rebuilt from
    // this export, so the comparison below then checks only the files just written.
    if (const char* update = std::getenv("KESTRUNE_UPDATE_GOLDEN"); update && *update == '1') {
        fs::remove_all(golden);
        for (const auto& [rel, data] : exported) {
            fs::create_directories(fs::path(golden + "/" + rel).parent_path());
            std::ofstream(golden + "/" + rel, std::ios::binary) << data;
        }
    }
    const auto expected = FilesBelow(golden);
    // A missing or empty golden tree fails here instead of letting the per-file loop pass without
    // checking anything.
    ASSERT_FALSE(expected.empty());
    for (const auto& [rel, data] : expected) {
        ASSERT_TRUE(exported.count(rel)) << "missing " << rel;
        EXPECT_EQ(exported.at(rel), data) << rel;
    }
    // Together with the loop above, this requires the same set of paths on both sides, each with
    // equal content.
    for (const auto& [rel, data] : exported)
        EXPECT_TRUE(expected.count(rel)) << "unexpected " << rel;
    // Nothing lands outside the service's folder.
    EXPECT_EQ(FilesBelow(drive_).size(), expected.size() + std::size(kMsgFiles));
}

TEST_F(GoldenExport, SecondPassWritesNothingNew) {
    ASSERT_TRUE(Pass());
    // The snapshot covers the whole drive, not just the service's folder.
    const auto before = Snapshot(drive_);
    // Log size between the passes; the second pass may add exactly one line.
    const auto logBefore = log_.Messages().size();
    ASSERT_TRUE(Pass());
    EXPECT_EQ(Snapshot(drive_), before);
    // Only the pass's own line was logged: no failures.
    EXPECT_EQ(log_.Messages().size(), logBefore + 1);
}

} // namespace
} // namespace kestrune::mpipe::testing
