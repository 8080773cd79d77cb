#pragma once

// A certificate authority made for one test run with the openssl tool, and server
// certificates it signs for the names a stand-in answers under. Files live in a scratch
// folder that goes with the object.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/foundation/PelFile.h"
#include "tests/support/ScratchDir.h"

class TestCertificates {
public:
    struct Issued {
        std::string cert;
        std::string key;
    };

    TestCertificates() {
        Pel::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir / "ca.key",
                         "-out", m_dir / "ca.pem", "-days", "1", "-subj", "/CN=Velqon test authority", "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
        if (!std::filesystem::exists(m_dir / "ca.pem")) throw std::runtime_error("no test authority");
    }

    // The authority's certificate: the only one a test's requests trust.
    std::string caFile() const { return m_dir / "ca.pem"; }

    // A server certificate for `altNames` ("DNS:*.s3.us-east-1.velqon.test,IP:127.0.0.1").
    Issued issue(const std::string& name, const std::string& altNames) {
        const Issued out{m_dir / (name + ".pem"), m_dir / (name + ".key")};
        const std::string request = m_dir / (name + ".csr");
        const std::string extensions = m_dir.write(name + ".ext", "subjectAltName=" + altNames + "\n");
        Pel::runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", out.key, "-out", request,
                         "-subj", "/CN=" + name});
        Pel::runProgram({"openssl", "x509", "-req", "-in", request, "-CA", caFile(), "-CAkey", m_dir / "ca.key",
                         "-CAcreateserial", "-out", out.cert, "-days", "1", "-extfile", extensions});
        if (!std::filesystem::exists(out.cert)) throw std::runtime_error("no test certificate for " + name);
        return out;
    }

private:
    ScratchDir m_dir;
};
