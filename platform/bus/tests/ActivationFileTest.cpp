/*
 * Tests the activation-file helpers under a temporary root. It checks the folder and path, the
 * exact file content, replacement on a second write, removal that tolerates a missing file,
 * refusal of unsafe input, and the quoting of Exec words.
 */
#include "platform/bus/ActivationFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "platform/paths/testing/TempRoot.h"

namespace kestrune::bus {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ActivationFileTest, WrittenUnderTheRootAndRemoved) {
    paths::testing::TempRoot root;
    EXPECT_EQ(ActivationServicesDir(), root.path() + "/data/dbus-1/services");
    const std::string path = ActivationFilePath("org.kestrune.MailSyncService");
    ASSERT_EQ(
        WriteActivationFile("org.kestrune.MailSyncService", "/opt/k/kestrunempipe", {"-Embedding"}),
        S_OK);
    // The expected text pins the exact layout: a section header, the Name line, and an Exec line
    // of single-quoted words.
    EXPECT_EQ(ReadFile(path), "[D-BUS Service]\n"
                              "Name=org.kestrune.MailSyncService\n"
                              "Exec='/opt/k/kestrunempipe' '-Embedding'\n");
    // Written again (a second RegServer) it is replaced, not appended to.
    ASSERT_EQ(WriteActivationFile("org.kestrune.MailSyncService", "/opt/k2/kestrunempipe", {}),
              S_OK);
    // With an empty argument list, the Exec line holds only the quoted program.
    EXPECT_EQ(ReadFile(path), "[D-BUS Service]\n"
                              "Name=org.kestrune.MailSyncService\n"
                              "Exec='/opt/k2/kestrunempipe'\n");
    // The bus reads backslash escapes in the file: a backslash is doubled.
    ASSERT_EQ(WriteActivationFile("org.kestrune.MailSyncService", "/opt/a\\b/k", {}), S_OK);
    // In C++ source, four backslashes stand for two, so the file holds the path's one backslash
    // doubled.
    EXPECT_EQ(ReadFile(path), "[D-BUS Service]\n"
                              "Name=org.kestrune.MailSyncService\n"
                              "Exec='/opt/a\\\\b/k'\n");
    EXPECT_EQ(RemoveActivationFile("org.kestrune.MailSyncService"), S_OK);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
    // Removing what is not there is no error (UnregServer twice).
    EXPECT_EQ(RemoveActivationFile("org.kestrune.MailSyncService"), S_OK);
}

TEST(ActivationFileTest, WithoutRootFollowsXdgDataHome) {
    // Without KESTRUNE_ROOT the path follows XDG_DATA_HOME, which is set here and then restored
    // for the tests that follow.
    unsetenv("KESTRUNE_ROOT");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/x/share", 1);
    EXPECT_EQ(ActivationFilePath("org.kestrune.FileSystemPxyService"),
              "/x/share/dbus-1/services/org.kestrune.FileSystemPxyService.service");
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(ActivationFileTest, RefusesWhatTheFileCannotHoldSafely) {
    paths::testing::TempRoot root;
    struct Case {
        std::string name, program;
        std::vector<std::string> args;
    } cases[] = {
        {"../../etc/x", "/bin/true", {}},                  // a name that leaves the folder
        {"org.kestrune.A/B", "/bin/true", {}},             // separator in the name
        {"nodots", "/bin/true", {}},                       // not a bus name
        {"org.kestrune.X", "relative/prog", {}},           // program must be a full path
        {"org.kestrune.X", "/bin/true\nExec=/bin/sh", {}}, // a second line
        {"org.kestrune.X", "/bin/true", {"a\nb"}},
    };
    // Each case breaks one rule; streaming the name into the message tells failures apart.
    for (const auto& c : cases) {
        EXPECT_EQ(WriteActivationFile(c.name, c.program, c.args), E_INVALIDARG) << c.name;
    }
    // Removal also rejects a name that would reach outside the folder.
    EXPECT_EQ(RemoveActivationFile("../x"), E_INVALIDARG);
}

TEST(ActivationFileTest, ExecWordsAreQuoted) {
    EXPECT_EQ(QuoteExecWord("/a b/c"), "'/a b/c'");
    // An inner quote becomes quote, backslash, quote, quote; dollar, percent and backslash stay as
    // they are inside the quotes.
    EXPECT_EQ(QuoteExecWord("it's"), "'it'\\''s'");
    EXPECT_EQ(QuoteExecWord("$HOME %u \\"), "'$HOME %u \\'");
}

} // namespace
} // namespace kestrune::bus
