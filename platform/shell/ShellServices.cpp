#include "platform/shell/ShellServices.h"

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::shell {

namespace {

class DefaultServices final : public IShellServices {
public:
    int MessageBox(HWND, const std::string& text, const std::string& caption, UINT) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return IDOK;
    }
    void ChangeNotify(LONG, UINT, const std::string&) override {}
    bool Execute(const std::string&, const std::string& file) override {
        return SpawnDetached("xdg-open", file);
    }
    std::optional<std::string> BrowseForFolder(const std::string&) override { return {}; }
};

DefaultServices gDefaults;
IShellServices* gServices = nullptr;

} // namespace

IShellServices& ShellServices() {
    return gServices ? *gServices : gDefaults;
}

void SetShellServices(IShellServices* services) {
    gServices = services;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname)
        return info.dli_fname;
    return {};
}

bool SpawnDetached(const std::string& program, const std::string& argument) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        // The middle process ends at once, so the program is handed to init.
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            char* const argv[] = {const_cast<char*>(program.c_str()),
                                  const_cast<char*>(argument.c_str()), nullptr};
            execvp(argv[0], argv);
            const char failed = 1;
            (void)!write(pipefd[1], &failed, 1);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pipefd[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes on a successful exec: no byte means started.
    char failed = 0;
    ssize_t n;
    while ((n = read(pipefd[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(pipefd[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

} // namespace kestrune::shell
