#pragma once

// Helpers of the ONVIF device server tests: split an answer into head and body, check the
// body with an independent XML reader (xmllint), and make request envelopes.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/PelXml.h"
#include "tests/support/OwnNetns.h"
#include "tests/support/ScratchDir.h"

struct SplitAnswer {
    std::string head;
    std::string body;
};

inline SplitAnswer splitAnswer(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return {answer, ""};
    return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

// The value of a head line ("Content-Length" etc.), "" when absent.
inline std::string headValue(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

// True when xmllint reads the text as well-formed XML.
inline bool xmllintAccepts(const std::string& text) {
    ScratchDir dir;
    const std::string path = dir.path() / "answer.xml";
    std::ofstream(path, std::ios::binary) << text;
    return Pel::runProgram({"sh", "-c", "xmllint --noout \"$0\" && echo well-formed", path}) == "well-formed\n";
}

// A SOAP request with `header` inside its Header and `body` inside its Body.
inline std::string requestEnvelope(const std::string& header, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<s:Header>" + header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

inline std::unique_ptr<TiXmlDocument> parseBody(const std::string& body) {
    return Pel::PelXml::newPointer_ParseXmlString(body);
}

// Inside a namespace of the test's own: a running wired interface with 192.0.2.10.
inline bool withLocalAddress() {
    const bool made = Pel::runProgram({"sh", "-c",
                                       "ip link add vqwired0 type veth peer name vqpeer0 && "
                                       "ip addr add 192.0.2.10/24 dev vqwired0 && ip link set vqwired0 up && "
                                       "ip link set vqpeer0 up >/dev/null 2>&1 && " +
                                           shellWaitLinksUp({"vqwired0"}) + " && echo ok"}) == "ok\n";
    Pel::PelOnvifServer::Settings settings;
    settings.wiredInterface = "vqwired0";
    Pel::PelOnvifServer::setSettings(settings);
    return made && Pel::PelOnvifServer::getLocalIP() == "192.0.2.10";
}
