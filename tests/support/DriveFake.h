#pragma once

// Google's token endpoint and Drive's folder and upload calls, played over HTTPS on
// 127.0.0.1 by tests/support/http_fixture.py with a certificate made for the run. The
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

inline const std::string kTestClientId = "client-id-for-tests.apps";
inline const std::string kTestClientSecret = "client-secret-not-for-logs";

class DriveFake {
public:
    DriveFake() {
        Pel::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir / "key.pem",
                         "-out", m_dir / "cert.pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                         "subjectAltName=IP:127.0.0.1"});
        if (!std::filesystem::exists(m_dir / "cert.pem")) throw std::runtime_error("no test certificate");
        std::filesystem::create_directories(m_dir / "drive");
        m_server = std::make_unique<FixtureServer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/support/http_fixture.py",
            m_dir / "cert.pem", m_dir / "key.pem", "--drive", m_dir / "drive"});
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(m_server->port()); }
    std::string caFile() const { return m_dir / "cert.pem"; }

    // Points the settings' Drive addresses, authority and OAuth client at the fake.
    void configure(UserDefault* settings) const {
        settings->setStringForKey("googleTokenUrl", base() + "/token");
        settings->setStringForKey("googleDriveApiAddr", base());
        settings->setStringForKey("googleCaFile", caFile());
        settings->setStringForKey("googleClientId", kTestClientId);
        settings->setStringForKey("googleClientSecret", kTestClientSecret);
    }

    // Replaces the answers: {"<route>": [{"status": 401, "body": {...}}, "drop", ...]}.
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
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
