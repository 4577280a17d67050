/*
 * Adds a LogWhenStartup setting to ProgramProcessTest, plus the output file kestrune.out in the
 * test's root. Every kestrune started here appends its standard output to that file, and its error
 * output follows the same way.
 */
#include "kestrune/app/program/testing/LoggedProgramTest.h"

#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/registry/RegKey.h"

namespace kestrune::program::testing {

void LoggedProgramTest::SetUp() {
    ProgramProcessTest::SetUp();
    // Stops after a fatal failure in the base SetUp, such as a bus that never came up.
    if (HasFatalFailure())
        return;
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);
}

pid_t LoggedProgramTest::StartKestrune(const std::vector<std::string>& args,
                                       const std::vector<std::string>& env) {
    // The output is appended, not replaced, so Output() holds the text of every run in the test.
    return ProgramProcessTest::StartKestrune(
        args, env, process::Stream::AppendTo(root_.path() + "/kestrune.out"),
        process::Stream::SameAsStdout());
}

std::string LoggedProgramTest::Output() const {
    return fsd::testing::ReadFile(root_.path() + "/kestrune.out");
}

} // namespace kestrune::program::testing
