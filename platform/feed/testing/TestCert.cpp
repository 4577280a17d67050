#include "platform/feed/testing/TestCert.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace kestrune::feed::testing {

bool MakeSelfSignedCert(const std::string& folder, TestCert& out) {
    out.certFile = folder + "/cert.pem";
    out.keyFile = folder + "/key.pem";
    std::vector<std::string> args = {
        "openssl",  "req",           "-x509",   "-newkey",
        "rsa:2048", "-nodes",        "-keyout", out.keyFile,
        "-out",     out.certFile,    "-days",   "2",
        "-subj",    "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    struct stat st {};
    return stat(out.certFile.c_str(), &st) == 0 && stat(out.keyFile.c_str(), &st) == 0;
}

} // namespace kestrune::feed::testing
