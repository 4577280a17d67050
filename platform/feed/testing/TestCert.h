#pragma once
// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl tool into a folder (the tool is started and waited for by its id).
#include <string>

namespace kestrune::feed::testing {

struct TestCert {
    std::string certFile; // PEM certificate (also the CA file that trusts it)
    std::string keyFile;  // PEM private key
};

// False when the tool is missing or failed.
bool MakeSelfSignedCert(const std::string& folder, TestCert& out);

} // namespace kestrune::feed::testing
