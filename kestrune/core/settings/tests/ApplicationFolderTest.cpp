#include "kestrune/core/settings/ApplicationFolder.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;

TEST(ApplicationFolder, IsTheExecutablesFolderRecordedByTheStore) {
    paths::testing::TempRoot root;
    const std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat st;
    EXPECT_EQ(stat((folder + "settings_tests").c_str(), &st), 0);
    CSystemProperties props;
    EXPECT_EQ(props.ModuleFolder(), folder);
    EXPECT_EQ(ApplicationFolder(), folder);
}

TEST(ApplicationFolder, LogsAndDumpsGoToTheStateFolderWhereTheProgramFolderIsNotWritable) {
    paths::testing::TempRoot root;
    const std::string program = root.path() + "/bin";
    ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
    EXPECT_EQ(LogAndDumpFolder(program + "/"), program + "/");
    EXPECT_EQ(LogAndDumpFolder(program), program + "/");
    // A folder that cannot be written (here: one that is gone).
    const std::string state = LogAndDumpFolder(root.path() + "/gone/");
    EXPECT_EQ(state, root.path() + "/state/");
    struct stat st;
    EXPECT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(LogAndDumpFolder(""), root.path() + "/state/");
}
