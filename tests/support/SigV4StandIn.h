#pragma once

// A service that checks Signature Version 4 (tests/support/sigv4_standin.py), over HTTPS on
// 127.0.0.1 with a certificate of a test authority for the names it answers under. The
// settings store is pointed at it: its authority as the only one ("httpsCaFile"), its
// host names sent to its port ("httpsConnectTo"), and a resolver list that can reach
// nothing ("uploadDnsServers"). Requests come back as JSON records; answers are scripted.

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

class SigV4StandIn {
public:
    // `service` "s3" or "lambda"; `altNames` the certificate's names ("DNS:*.s3.x.test").
    // `port` 0 lets the system pick one.
    SigV4StandIn(const std::string& service, const std::string& altNames, const std::string& accessKeyId,
                 const std::string& secretKey, int port = 0) {
        const TestCertificates::Issued cert = m_authority.issue(service, altNames);
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(VELQON_SOURCE_DIR) + "/tests/support/sigv4_standin.py",
                                      cert.cert,
                                      cert.key,
                                      m_dir.path().string(),
                                      "--service",
                                      service,
                                      "--key",
                                      accessKeyId + ":" + secretKey};
        if (port) argv.insert(argv.end(), {"--port", std::to_string(port)});
        m_server = std::make_unique<FixtureServer>(argv);
    }

    int port() const { return m_server->port(); }
    std::string caFile() const { return m_authority.caFile(); }
    FixtureServer& process() { return *m_server; }

    // Points the HTTPS set-up at the stand-in; `hosts` are sent to its port (":443" each;
    // an empty host stands for every host).
    void configure(UserDefault* settings, const std::vector<std::string>& hosts) const {
        std::string connectTo;
        for (const std::string& host : hosts)
            connectTo += (connectTo.empty() ? "" : ",") + host + ":443:" + std::to_string(port());
        settings->setStringForKey("httpsCaFile", caFile());
        settings->setStringForKey("httpsConnectTo", connectTo);
        settings->setStringForKey("uploadDnsServers", "127.0.0.1");
    }

    // Replaces the switches: [{"status": 403}, {"etag": "lower"}, {"slow": 30}, ...].
    void script(const std::string& json) const {
        const std::string temporary = m_dir / "script.json.new";
        std::ofstream(temporary) << json;
        std::filesystem::rename(temporary, m_dir / "script.json");
    }

    std::vector<MYJson::Value> requests() const {
        std::ifstream in(m_dir / "requests.jsonl");
        std::vector<MYJson::Value> out;
        std::string line;
        while (std::getline(in, line)) out.push_back(jsonFromString(line));
        return out;
    }

    // A stored object and its {"storage_class", "acl", "content_type"}; "" and null when absent.
    std::string object(const std::string& key) const {
        std::ifstream in(m_dir / ("objects/" + flat(key)), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    MYJson::Value objectInfo(const std::string& key) const {
        std::ifstream in(m_dir / ("objects/" + flat(key) + ".json"));
        return jsonFromString(std::string(std::istreambuf_iterator<char>(in), {}));
    }

private:
    static std::string flat(std::string key) {
        for (size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 3)) key.replace(at, 1, "%2F");
        return key;
    }

    TestCertificates m_authority;
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
