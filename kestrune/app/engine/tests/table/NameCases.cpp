// Names the phone cannot hold are refused where an item would get them
// ("Invalid argument"), files and folders alike, by create and by rename;
// nothing stays on the drive alone without a word. What is kept on the
// drive on purpose (Thumbs.db) stays there, and the log says so once.
#include <string>

#include "kestrune/app/engine/testing/DriveTable.h"

namespace kestrune::testing {
namespace {

// rename(2) by a program that reports its errno as it is (mv takes EINVAL
// for a folder moved into itself and says so).
std::string Rename(const std::string& from, const std::string& to) {
    return "python3 -c 'import os, sys; os.rename(sys.argv[1], sys.argv[2])' \"$M/" + from +
           "\" \"$M/" + to + "\"";
}

// A repository whose work tree holds a maildir message (its name ends in
// ":2,S"), cloned onto the drive: the clone fails and says why, where it
// once reported success while the phone lacked the message.
TableStep CloneAMaildirRepository() {
    return [](DriveTableTest& t) {
        if (t.Shell("command -v git >/dev/null", nullptr) != 0) {
            GTEST_SKIP() << "git is not installed";
        }
        const std::string git = "git -c user.name=k -c user.email=k@example.invalid "
                                "-c init.defaultBranch=main -c protocol.file.allow=always";
        std::string errors;
        ASSERT_EQ(
            t.Shell("W=\"$KESTRUNE_ROOT/work\"; mkdir -p \"$W/repo/mail/cur\" && cd \"$W/repo\" "
                    "&& printf ok > ok.txt && printf mail > 'mail/cur/1.M1P1.host:2,S' && " +
                        git + " init -q && " + git + " add . && " + git + " commit -qm one",
                    &errors),
            0)
            << errors;
        EXPECT_NE(t.Shell(git + " clone -q \"$KESTRUNE_ROOT/work/repo\" \"$M/clone\"", &errors), 0);
        EXPECT_NE(errors.find("Invalid argument"), std::string::npos) << errors;
        EXPECT_EQ(
            t.Shell("test \"$(cat \"$M/clone/ok.txt\")\" = ok && rm -rf \"$M/clone\"", &errors), 0)
            << errors;
    };
}

const DriveCase kNames[] = {
    {.name = "NamesThePhoneCannotHoldAreRefused",
     .phone = {{"a.txt", "alpha"}, {"Dir/", ""}},
     .steps = {ShFails("mkdir \"$M/dir:bad\"", "Invalid argument"),
               ShFails("mkdir \"$M/sp \"", "Invalid argument"),
               ShFails("printf x > \"$M/x.txt:s\"", "Invalid argument"),
               ShFails("touch \"$M/Dir/123.M1P1.host:2,S\"", "Invalid argument"),
               ShFails(Rename("a.txt", "a:b"), "Invalid argument"),
               ShFails(Rename("Dir", "Dir "), "Invalid argument"),
               Sh("printf t > \"$M/Thumbs.db\""), Reopen(), Sh("printf u >> \"$M/Thumbs.db\""),
               Reopen()},
     .both = {{"a.txt", "alpha"}, {"Dir/", ""}},
     .driveOnly = {{"Thumbs.db", "tu"}},
     .log = {"CREATE: \"dir:bad\" is refused: the phone cannot hold that name.",
             "CREATE: \"sp \" is refused", "CREATE: \"123.M1P1.host:2,S\" is refused",
             "RENAME: \"a:b\" is refused"},
     .check =
         [](DriveTableTest& t) { EXPECT_EQ(t.LogLinesHolding("Thumbs.db will be ignored."), 1u); }},

    // A name the phone itself refuses (one of a stricter phone) fails the
    // rename with "Invalid argument" too, not "Input/output error".
    {.name = "ANameThePhoneRefusesFailsTheRenameAsInvalid",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Faults("fail CONARenameFile code=0x80400001\n"),
               ShFails(Rename("a.txt", "b.txt"), "Invalid argument"), Faults("")},
     .both = {{"a.txt", "alpha"}}},

    {.name = "ACloneWithAMaildirNameFailsAndSaysWhy",
     .steps = {CloneAMaildirRepository()},
     .log = {"is refused: the phone cannot hold that name."}},
};

INSTANTIATE_TEST_SUITE_P(Names, DriveTableTest, ::testing::ValuesIn(kNames), CaseName);

} // namespace
} // namespace kestrune::testing
