#pragma once
// Runs msgconvert (Email::Outlook::Message) on a .msg file, as an outside
// check that the file is a readable Outlook message.
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::mapi::testing {

struct MsgConvertResult {
    int exitCode = -1;
    std::string eml;    // the mail msgconvert made of the file
    std::string errors; // what it wrote to stderr
};

inline MsgConvertResult MsgConvert(const std::string& msgFile) {
    MsgConvertResult result;
    int out[2];
    int err[2];
    if (::pipe(out) != 0)
        return result;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::string outfile = "--outfile";
    std::string dash = "-";
    std::string file = msgFile;
    char prog[] = "msgconvert";
    char* argv[] = {prog, outfile.data(), dash.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "msgconvert", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            into.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    };
    // msgconvert's output is small; read stdout, then stderr.
    drain(out[0], result.eml);
    drain(err[0], result.errors);
    if (rc == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace kestrune::mapi::testing
