#pragma once

// Google's token endpoint and Drive's calls, played over HTTPS on 127.0.0.1 by
// tests/support/http_fixture.py with a certificate of an authority made for the run, for
// 127.0.0.1 and for the name kDriveTestHost (reached through "httpsConnectTo"). The
// settings store is pointed at it (addresses, its certificate as the only authority, a
// test OAuth client); what it receives is read back as JSON records, and its answers are
// scripted per route.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCertificates.h"

inline const std::string kTestClientId = "client-id-for-tests.apps";
inline const std::string kTestClientSecret = "client-secret-not-for-logs";
inline const std::string kDriveTestHost = "drive.velqon.test";

class DriveFake {
public:
    DriveFake() {
        const TestCertificates::Issued cert = m_authority.issue("drive", "IP:127.0.0.1,DNS:" + kDriveTestHost);
        std::filesystem::create_directories(m_dir / "drive");
        m_server = std::make_unique<FixtureServer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/support/http_fixture.py", cert.cert,
            cert.key, "--drive", m_dir / "drive"});
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_server->port()); }
    int port() const { return m_server->port(); }
    std::string caFile() const { return m_authority.caFile(); }

    // Points the settings' Drive addresses, authority and OAuth client at the fake.
    void configure(UserDefault* settings) const {
        settings->setStringForKey("googleTokenUrl", base() + "/token");
        settings->setStringForKey("googleDriveApiAddr", base());
        settings->setStringForKey("googleCaFile", caFile());
        settings->setStringForKey("googleClientId", kTestClientId);
        settings->setStringForKey("googleClientSecret", kTestClientSecret);
    }

    // Replaces the answers: {"<route>": [{"status": 401, "body": {...}}, {"raw": "text"},
    // "drop", ...]}.
    void script(const std::string& json) const {
        const std::string temporary = m_dir / "drive/script.json.new";
        std::ofstream(temporary) << json;
        std::filesystem::rename(temporary, m_dir / "drive/script.json");
    }

    // The requests received so far, oldest first; with a route, only that route's.
    std::vector<MYJson::Value> requests(const std::string& route = "") const {
        std::ifstream in(m_dir / "drive/requests.jsonl");
        std::vector<MYJson::Value> out;
        std::string line;
        while (std::getline(in, line)) {
            MYJson::Value request = jsonFromString(line);
            if (route.empty() || request["route"].asString() == route) out.push_back(request);
        }
        return out;
    }

private:
    TestCertificates m_authority;
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
