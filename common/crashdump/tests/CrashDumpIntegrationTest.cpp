// Runs a program that installs the crash handler and crashes on purpose,
// from a folder of its own with the message helper beside it, and reads
// the dump it leaves back: with our own reader and with lldb.
#include "platform/crashdump/testing/MinidumpReader.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrune::minidump::testing;

namespace {

struct RunResult {
    int status = 0;
    std::string out, err;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct RunOptions {
    std::vector<std::string> env; // NAME=value additions
    bool allowCore = false;       // lift the core-file limit
    bool asNobody = false;        // drop root's rights (uid and gid 65534)
};

// Runs argv in dir, its output in files there.
RunResult RunProgram(const std::vector<std::string>& argv, const fs::path& dir,
                     const RunOptions& options = {}) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        for (const std::string& kv : options.env)
            putenv(const_cast<char*>(kv.c_str()));
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (options.allowCore) {
            struct rlimit unlimited {
                RLIM_INFINITY, RLIM_INFINITY
            };
            setrlimit(RLIMIT_CORE, &unlimited);
        }
        if (options.asNobody && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    RunResult r;
    waitpid(pid, &r.status, 0);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

std::vector<fs::path> Dumps(const fs::path& dir) {
    std::vector<fs::path> found;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".dmp")
                found.push_back(e.path());
    return found;
}

bool HaveLldb() {
    return system("command -v lldb >/dev/null 2>&1") == 0;
}

class CrashDumpIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("KESTRUNE_TEST_TMP");
        root_ = fs::path(base && *base ? base : "/tmp") /
                ("crash-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        program_ = root_ / "program";
        fs::create_directories(program_);
        fs::copy_file(CRASHER_PATH, program_ / "crashdump_crasher");
        fs::copy_file(CRASHBOX_PATH, program_ / "kestrune-crashbox");
    }
    void TearDown() override {
        if (!HasFailure())
            fs::remove_all(root_);
    }
    RunResult Crash(const std::string& program, const std::string& mode, RunOptions options = {}) {
        options.env.push_back("KESTRUNE_ROOT=" + (root_ / "state-root").string());
        return RunProgram({(program_ / "crashdump_crasher").string(), program, mode}, root_,
                          options);
    }
    fs::path root_, program_;
};

} // namespace

TEST_F(CrashDumpIntegration, CrashLeavesOneDumpThatShowsTheCrashingFunction) {
    RunOptions options;
    options.allowCore = true;
    const RunResult r = Crash("kestrune", "segv", options);
    // Handled: the program ends by its crash signal, and no core file is
    // written even where one is allowed.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_FALSE(WCOREDUMP(r.status));

    const auto dumps = Dumps(program_);
    ASSERT_EQ(dumps.size(), 1u) << r.err;
    const fs::path dump = dumps[0];
    EXPECT_TRUE(std::regex_match(dump.filename().string(),
                                 std::regex("kestrune_problem20[0-9]{12}\\.dmp")));
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The message came from the helper, with the caption and the path.
    EXPECT_EQ(r.err.rfind("Kestrune Critical Error\nA critical error has occured and Kestrune "
                          "will be terminated.",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("'" + dump.string() + "'"), std::string::npos) << r.err;

    // Our reader: the faulting instruction lies in the crashing function,
    // and the stack holds the return address into its caller.
    std::uint64_t function = 0, ret = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "function=%lx return=%lx", &function, &ret), 2) << r.out;
    ParsedDump parsed;
    std::string error;
    ASSERT_TRUE(ParseMinidumpFile(dump.string(), parsed, error)) << error;
    EXPECT_EQ(parsed.exception.ExceptionRecord.ExceptionCode, static_cast<unsigned>(SIGSEGV));
    EXPECT_EQ(parsed.exception.ExceptionRecord.ExceptionAddress, 0u); // the null write
    EXPECT_GE(parsed.context.Rip, function);
    EXPECT_LT(parsed.context.Rip, function + 256);
    EXPECT_TRUE(parsed.StackHoldsValueIn(ret, ret + 1));
    const ParsedModule* self = parsed.ModuleContaining(function);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name, (program_ / "crashdump_crasher").string());
    EXPECT_FALSE(self->buildId.empty());

    // A debugger from the distribution opens it and names the functions.
    if (!HaveLldb())
        GTEST_SKIP() << "lldb is not installed (scripts/setup installs it)";
    const RunResult bt = RunProgram(
        {"lldb", "--batch", "-o", "target create --core \"" + dump.string() + "\"", "-o", "bt"},
        root_);
    EXPECT_NE(bt.out.find("CrashTestCrashHere"), std::string::npos) << bt.out;
    EXPECT_NE(bt.out.find("CrashTestCaller"), std::string::npos) << bt.out;
    EXPECT_NE(bt.out.find("SIGSEGV"), std::string::npos) << bt.out;
}

TEST_F(CrashDumpIntegration, EachWayOfCrashingLeavesOneDump) {
    struct Case {
        const char* mode;
        int signal;
    };
    const Case cases[] = {
        {"abort", SIGABRT},
        {"throw", SIGABRT},
        {"two-threads", SIGSEGV},
        {"overflow", SIGSEGV},
    };
    for (const Case& c : cases) {
        for (const auto& d : Dumps(program_))
            fs::remove(d);
        const RunResult r = Crash("kestrune", c.mode);
        ASSERT_TRUE(WIFSIGNALED(r.status)) << c.mode << " " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.signal) << c.mode;
        const auto dumps = Dumps(program_);
        ASSERT_EQ(dumps.size(), 1u) << c.mode << "\n" << r.err;
        ParsedDump parsed;
        std::string error;
        ASSERT_TRUE(ParseMinidumpFile(dumps[0].string(), parsed, error)) << c.mode << ": " << error;
        EXPECT_EQ(parsed.exception.ExceptionRecord.ExceptionCode, static_cast<unsigned>(c.signal))
            << c.mode;
        // One message, however many threads crashed.
        std::size_t messages = 0;
        for (auto at = r.err.find("Kestrune Critical Error"); at != std::string::npos;
             at = r.err.find("Kestrune Critical Error", at + 1))
            ++messages;
        EXPECT_EQ(messages, 1u) << c.mode << "\n" << r.err;
    }
}

TEST_F(CrashDumpIntegration, MailFeedProgramUsesItsOwnNameAndTexts) {
    const RunResult r = Crash("kestrunempipe", "segv");
    const auto dumps = Dumps(program_);
    ASSERT_EQ(dumps.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(),
                                 std::regex("kestrunempipe_problem20[0-9]{12}\\.dmp")));
    EXPECT_EQ(r.err.rfind("Kestrune Mail Feed Critical Error\nA critical error has occured and "
                          "Kestrune Mail Feed will be terminated.",
                          0),
              0u)
        << r.err;
}

// The dump's folder is gone when the crash comes: the message names the
// path and the error, and the system's own crash handling follows.
TEST_F(CrashDumpIntegration, FolderGoneShowsTheFailureAndLeavesTheCrashToTheSystem) {
    const RunResult r = Crash("kestrune", "vanish");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_FALSE(fs::exists(program_));
    const std::string expected = "Kestrune Critical Error\nFailed to save dump file to '" +
                                 program_.string() + "/kestrune_problem";
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(".dmp' (error 3)\n"), std::string::npos) << r.err;
}

// A program folder that may not be written sends the dump to the state
// folder.
TEST_F(CrashDumpIntegration, UnwritableProgramFolderSendsTheDumpToTheStateFolder) {
    RunOptions options;
    if (geteuid() == 0) {
        // Root may write every folder: run the program as nobody instead,
        // from a folder nobody can reach but not write, with a state folder
        // it may write.
        options.asNobody = true;
        char tmpl[] = "/tmp/kestrune-crash-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        fs::permissions(tmpl, fs::perms::owner_all | fs::perms::others_exec);
        fs::remove_all(root_);
        root_ = tmpl;
        program_ = root_ / "program";
        fs::create_directories(program_);
        fs::copy_file(CRASHER_PATH, program_ / "crashdump_crasher");
        fs::copy_file(CRASHBOX_PATH, program_ / "kestrune-crashbox");
        fs::create_directories(root_ / "state-root");
        fs::permissions(root_ / "state-root", fs::perms::all);
    } else {
        fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const RunResult r = Crash("kestrune", "segv", options);
    fs::permissions(program_, fs::perms::owner_all);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status << "\n" << r.err;
    EXPECT_TRUE(Dumps(program_).empty());
    const auto dumps = Dumps(root_ / "state-root" / "state");
    ASSERT_EQ(dumps.size(), 1u) << r.err;
    EXPECT_NE(r.err.find("'" + dumps[0].string() + "'"), std::string::npos) << r.err;
}
