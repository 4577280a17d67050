// A service program for the service manager's tests. Its environment says
// what it does:
//   KESTRUNE_TEST_SERVICE_NAME  the name it claims (default "testsvc")
//   KESTRUNE_TEST_SERVICE       run      start pending, then running until SIGTERM
//                               pending  start pending (hint 200000, checkpoint 7)
//                               fail     claims, reports stopped with 31, ends
//                               exit     ends with 3 before claiming
#include "platform/services/ServiceDaemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using kestrune::services::ServiceDaemon;

int main() {
    const char* n = std::getenv("KESTRUNE_TEST_SERVICE_NAME");
    const char* m = std::getenv("KESTRUNE_TEST_SERVICE");
    const std::string name = n && *n ? n : "testsvc";
    const std::string mode = m && *m ? m : "run";
    if (mode == "exit")
        return 3;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    ServiceDaemon daemon(name);
    std::string error;
    if (daemon.ClaimName(&error) != ServiceDaemon::Claim::Claimed) {
        std::fprintf(stderr, "test service: cannot claim %s %s\n", name.c_str(), error.c_str());
        return 1;
    }
    if (mode == "fail") {
        daemon.ReportStopped(31);
        return 1;
    }
    if (mode == "pending") {
        daemon.ReportStartPending(200000, 7);
    } else {
        daemon.ReportStartPending(3000, 1);
        daemon.ReportRunning();
    }
    int sig = 0;
    sigwait(&stop, &sig);
    daemon.ReportStopped(0);
    return 0;
}
