// Times that programs give files on the drive: tar xf and rsync -a set each
// file's time after writing it. The time stays on the drive, the phone's
// copy gets it with the upload, and nothing is taken for changed
// afterwards: tar cf of the drive's folder shows the archive's times, and
// a second rsync -a has nothing to send.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// 2001-02-03 04:05:06 UTC, the time the archive's files carry.
constexpr long kOld = 981'173'106;

// Waits (at most 20 s) until every file has time on the phone; the files'
// folders are opened now and then, as a user would, so that edits put off
// by the engine's pause after an upload (or made under rsync's temporary
// names) go out.
TableStep PhoneFilesDated(std::vector<std::string> files, long time) {
    return [files, time](DriveTableTest& t) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int round = 0;; ++round) {
            bool all = true;
            for (const std::string& f : files) {
                struct stat st {};
                const std::string path = t.PhoneRoot(DriveTableTest::kSerialP) + "/" + f;
                all = all && ::stat(path.c_str(), &st) == 0 && st.st_mtime == time;
            }
            if (all) {
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the phone's files never got their time";
                return;
            }
            if (round % 20 == 0) {
                for (const std::string& f : files) {
                    t.ReopenFolder(DriveTableTest::kSerialP, f.substr(0, f.rfind('/')));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
}

const std::string kMakeTree =
    "W=\"$KESTRUNE_ROOT/times\"; mkdir -p \"$W/src/sub\" && "
    "printf alpha > \"$W/src/a.txt\" && printf beta > \"$W/src/sub/b.txt\" "
    "&& touch -d @" +
    std::to_string(kOld) + " \"$W/src/a.txt\" \"$W/src/sub/b.txt\" \"$W/src/sub\" \"$W/src\"";

const DriveCase kFileTimes[] = {
    {.name = "TarKeepsTheArchivesTimesOnBothSides",
     .steps = {Sh(kMakeTree + " && tar cf \"$W/x.tar\" -C \"$W/src\" . && mkdir \"$M/Extract\" && "
                              "tar xf \"$W/x.tar\" -C \"$M/Extract\""),
               PhoneFilesDated({"Extract/a.txt", "Extract/sub/b.txt"}, kOld),
               // tar cf of the drive's folder lists the archive's files with
               // the archive's times.
               Sh("W=\"$KESTRUNE_ROOT/times\"; "
                  "tar tvf \"$W/x.tar\" --full-time | grep -v '/$' | awk '{print $4, $5, $6}' "
                  "| sort > \"$W/want\" && tar cf - -C \"$M/Extract\" . | tar tvf - --full-time "
                  "| grep -v '/$' | awk '{print $4, $5, $6}' | sort > \"$W/got\" && "
                  "test -s \"$W/want\" && diff \"$W/want\" \"$W/got\" >&2"),
               // A later listing takes nothing for changed.
               Reopen("Extract/sub"),
               PhoneFilesDated({"Extract/a.txt", "Extract/sub/b.txt"}, kOld)},
     .both = {{"Extract/a.txt", "alpha"}, {"Extract/sub/b.txt", "beta"}}},

    {.name = "RsyncTwiceSendsNothingTheSecondTime",
     .steps = {Sh(kMakeTree + " && rsync -a \"$W/src/\" \"$M/R/\""),
               PhoneFilesDated({"R/a.txt", "R/sub/b.txt"}, kOld),
               Sh("W=\"$KESTRUNE_ROOT/times\"; out=$(rsync -a -i -n \"$W/src/\" \"$M/R/\") && "
                  "echo \"$out\" >&2 && test -z \"$out\""),
               Sh("W=\"$KESTRUNE_ROOT/times\"; rsync -a \"$W/src/\" \"$M/R/\" && "
                  "out=$(rsync -a -i -n \"$W/src/\" \"$M/R/\") && echo \"$out\" >&2 && "
                  "test -z \"$out\"")},
     .both = {{"R/a.txt", "alpha"}, {"R/sub/b.txt", "beta"}}},
};

INSTANTIATE_TEST_SUITE_P(FileTimes, DriveTableTest, ::testing::ValuesIn(kFileTimes), CaseName);

} // namespace
} // namespace kestrune::testing
