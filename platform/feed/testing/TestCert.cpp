#include "platform/feed/testing/TestCert.h"

#include "platform/process/Spawn.h"

#include <sys/stat.h>

namespace kestrune::feed::testing {

bool MakeSelfSignedCert(const std::string& folder, TestCert& out) {
    out.certFile = folder + "/cert.pem";
    out.keyFile = folder + "/key.pem";
    process::RunOptions options;
    options.spawn.searchPath = true;
    options.spawn.out = process::Stream::Null();
    options.spawn.err = process::Stream::Null();
    options.timeout = std::chrono::seconds(60);
    const process::RunResult run = process::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", out.keyFile, "-out",
         out.certFile, "-days", "2", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=IP:127.0.0.1,DNS:localhost"},
        options);
    if (run.exitCode != 0)
        return false;
    // A zero exit alone is not trusted; stat must find both written paths.
    struct stat st {};
    return stat(out.certFile.c_str(), &st) == 0 && stat(out.keyFile.c_str(), &st) == 0;
}

} // namespace kestrune::feed::testing
