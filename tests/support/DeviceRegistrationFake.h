#pragma once

// The cloud's device registration endpoint, played over HTTPS on 127.0.0.1 by
// tests/support/http_fixture.py (--registration) with a certificate of an authority made
// for the run. Its answers are scripted; what it receives is read back as JSON records.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/JsonText.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCertificates.h"

class DeviceRegistrationFake {
public:
    DeviceRegistrationFake() {
        const TestCertificates::Issued cert = m_authority.issue("registration", "IP:127.0.0.1");
        std::filesystem::create_directories(m_dir / "registration");
        m_server = std::make_unique<FixtureServer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/support/http_fixture.py", cert.cert,
            cert.key, "--registration", m_dir / "registration"});
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_server->port()) + "/device_registration"; }
    std::string caFile() const { return m_authority.caFile(); }

    // Replaces the answers: [{"status": 200, "body": {"status": 1}}, {"raw": "text"}, "drop", ...];
    // the last one repeats.
    void script(const std::string& answersJson) const {
        const std::string temporary = m_dir / "registration/script.json.new";
        std::ofstream(temporary) << "{\"registration\": " << answersJson << "}";
        std::filesystem::rename(temporary, m_dir / "registration/script.json");
    }

    // The requests received so far, oldest first.
    std::vector<MYJson::Value> requests() const {
        std::ifstream in(m_dir / "registration/requests.jsonl");
        std::vector<MYJson::Value> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(jsonFromString(line));
        return out;
    }

private:
    TestCertificates m_authority;
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
