#pragma once

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCertificates.h"

// The B2 upload stand-in (tests/support/b2_fixture.py) over HTTPS on 127.0.0.1 with a
// certificate of a test authority for `host`. Upload URLs are "https://<host>/b2api/<switch>".
class B2Fixture {
public:
    explicit B2Fixture(const std::string& host = "up.b2.velqon.test", int port = 0) : m_host(host) {
        const TestCertificates::Issued cert = m_authority.issue("b2", "DNS:" + host);
        std::vector<std::string> argv{"/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/support/b2_fixture.py",
                                      cert.cert, cert.key, m_dir.path().string()};
        if (port) argv.insert(argv.end(), {"--port", std::to_string(port)});
        m_server = std::make_unique<FixtureServer>(argv);
    }

    int port() const { return m_server->port(); }
    std::string caFile() const { return m_authority.caFile(); }
    std::string url(const std::string& which) const { return "https://" + m_host + "/b2api/" + which; }

    // Trust only the test authority and send the host's port 443 to the fixture.
    void configure(UserDefault* settings) const {
        settings->setStringForKey("httpsCaFile", caFile());
        settings->setStringForKey("httpsConnectTo", m_host + ":443:" + std::to_string(port()));
    }

    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> out;
        std::ifstream in(m_dir.path() / "requests.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(jsonFromString(line));
        return out;
    }
    // The stored file of that name; empty when none.
    std::string file(std::string name) const {
        for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at)) name.replace(at, 1, "%2F");
        std::ifstream in(m_dir.path() / "files" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_host;
    TestCertificates m_authority;
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
