// The discovery responder: which datagrams get a ProbeMatches, and what it holds.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelXml.h"
#include "net/discovery/WsDiscoveryProbe.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"
#include "tests/support/OwnNetns.h"

namespace {

using Pel::PelOnvifServer;
using Pel::PelXml;

const std::string kUuid = "6f1c2a3b-0000-4000-8000-00000000beef";
const std::string kProbeId = "0a6dc791-2be6-4991-9af1-454778a1917a";

std::string envelope(const std::string& header, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
           "<e:Header>" + header + "</e:Header><e:Body>" + body + "</e:Body></e:Envelope>";
}

std::string messageId(const std::string& id) { return "<w:MessageID>" + id + "</w:MessageID>"; }

// A Probe; `types` null for none at all.
std::string probe(const std::string& header, const char* types) {
    return envelope(header, types ? std::string("<d:Probe><d:Types>") + types + "</d:Types></d:Probe>"
                                  : std::string("<d:Probe/>"));
}

std::string text(TiXmlDocument* document, const char* where, const char* name) {
    if (std::string(where) == "Header") return PelXml::getNodeText(PelXml::getChildElement(document, "Envelope", "Header", name));
    return PelXml::getNodeText(PelXml::getChildElement(document, "Envelope", "Body", "ProbeMatches", "ProbeMatch", name));
}

class Responder : public testing::Test {
protected:
    void SetUp() override {
        PelOnvifServer::Settings settings;
        settings.wiredInterface = "vqnone0";
        settings.wirelessInterface = "vqnone1";
        PelOnvifServer::setSettings(settings);
    }
    void TearDown() override { PelOnvifServer::setSettings({}); }
    PelOnvifServer server{8080, kUuid, "/onvif/zorodozave"};
};

// ---- which Types give which answer ----

struct TypesRow {
    const char* name;
    const char* types;  // null: no Types element
    const char* answered;
};
void PrintTo(const TypesRow& row, std::ostream* out) { *out << row.name; }

class ResponderTypes : public Responder, public testing::WithParamInterface<TypesRow> {};

TEST_P(ResponderTypes, AnswersWithTheTemplateItsTypesName) {
    const std::string answer = server.onMulticastData(probe(messageId("uuid:" + kProbeId), GetParam().types));
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(xmllintAccepts(answer));
    std::unique_ptr<TiXmlDocument> document = parseBody(answer);
    ASSERT_TRUE(document);
    EXPECT_EQ(text(document.get(), "Body", "Types"), GetParam().answered);
    // The Device answer declares the prefix it uses, on the match itself.
    TiXmlElement* match = PelXml::getChildElement(document.get(), "Envelope", "Body", "ProbeMatches", "ProbeMatch");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->Attribute("xmlns:_0") != nullptr, std::string(GetParam().answered) == "_0:Device");
}

INSTANTIATE_TEST_SUITE_P(
    Types, ResponderTypes,
    testing::Values(TypesRow{"Device", "tds:Device", "_0:Device"},
                    TypesRow{"NetworkVideoTransmitter", "dn:NetworkVideoTransmitter", "tdn:NetworkVideoTransmitter"},
                    TypesRow{"NoTypes", nullptr, "tdn:NetworkVideoTransmitter"},
                    TypesRow{"EmptyTypes", "", "tdn:NetworkVideoTransmitter"},
                    TypesRow{"TransmitterThenDevice", "dn:NetworkVideoTransmitter tds:Device", "_0:Device"},
                    TypesRow{"DeviceThenTransmitter", "tds:Device dn:NetworkVideoTransmitter",
                             "tdn:NetworkVideoTransmitter"},
                    TypesRow{"UnprefixedDevice", "Device", "_0:Device"},
                    TypesRow{"OtherCase", "tds:device", "tdn:NetworkVideoTransmitter"}),
    [](const testing::TestParamInfo<TypesRow>& info) { return std::string(info.param.name); });

// ---- RelatesTo from the probe's MessageID ----

struct RelatesRow {
    const char* name;
    std::string header;
    std::string relatesTo;
};
void PrintTo(const RelatesRow& row, std::ostream* out) { *out << row.name; }

class ResponderRelatesTo : public Responder, public testing::WithParamInterface<RelatesRow> {};

TEST_P(ResponderRelatesTo, NamesTheProbesIdAfterItsLastColon) {
    std::unique_ptr<TiXmlDocument> document =
        parseBody(server.onMulticastData(probe(GetParam().header, "dn:NetworkVideoTransmitter")));
    ASSERT_TRUE(document);
    EXPECT_EQ(text(document.get(), "Header", "RelatesTo"), GetParam().relatesTo);
}

INSTANTIATE_TEST_SUITE_P(
    MessageId, ResponderRelatesTo,
    testing::Values(RelatesRow{"UrnUuid", messageId("urn:uuid:" + kProbeId), "uuid:" + kProbeId},
                    RelatesRow{"Uuid", messageId("uuid:" + kProbeId), "uuid:" + kProbeId},
                    RelatesRow{"Bare", messageId(kProbeId), "uuid:" + kProbeId},
                    RelatesRow{"NoMessageId", "", "uuid:"},
                    RelatesRow{"EmptyMessageId", messageId(""), "uuid:"},
                    // Markup in the id stays text: it is escaped in the answer, never spliced.
                    RelatesRow{"MarkupInId", messageId("uuid:a&lt;b&gt;"), "uuid:a<b>"},
                    // Bytes a URI never holds are not echoed into the UTF-8 answer.
                    RelatesRow{"NotAsciiId", messageId("uuid:4\xC8&quot;91"), "uuid:"},
                    RelatesRow{"BlankInId", messageId("uuid:a b"), "uuid:"}),
    [](const testing::TestParamInfo<RelatesRow>& info) { return std::string(info.param.name); });

// ---- the fixed parts ----

TEST_F(Responder, EveryAnswerCarriesTheServersIdAndTheFixedParts) {
    for (const char* types : {"tds:Device", "dn:NetworkVideoTransmitter"}) {
        SCOPED_TRACE(types);
        const std::string answer = server.onMulticastData(probe(messageId("uuid:" + kProbeId), types));
        EXPECT_EQ(answer.find("\r\n"), std::string::npos) << "no HTTP head, one line";
        std::unique_ptr<TiXmlDocument> document = parseBody(answer);
        ASSERT_TRUE(document);
        const TiXmlDeclaration* declaration = document->FirstChild()->ToDeclaration();
        ASSERT_TRUE(declaration);
        EXPECT_STREQ(declaration->Version(), "1.0");
        EXPECT_STREQ(declaration->Encoding(), "UTF-8");
        EXPECT_EQ(document->RootElement()->ValueStr(), "SOAP-ENV:Envelope");
        EXPECT_EQ(text(document.get(), "Header", "MessageID"), "uuid:" + kUuid);
        EXPECT_EQ(PelXml::getNodeText(PelXml::getChildElement(document.get(), "Envelope", "Body", "ProbeMatches",
                                                              "ProbeMatch", "EndpointReference", "Address")),
                  "urn:uuid:" + kUuid);
        EXPECT_EQ(text(document.get(), "Header", "To"), "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous");
        EXPECT_EQ(text(document.get(), "Header", "Action"), "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
        EXPECT_EQ(text(document.get(), "Body", "Scopes"),
                  "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/Model/K47VD "
                  "onvif://www.onvif.org/Name/IPCAM onvif://www.onvif.org/location/country/china");
        EXPECT_EQ(text(document.get(), "Body", "MetadataVersion"), "1");
        EXPECT_EQ(text(document.get(), "Body", "XAddrs"), "http://:8080/onvif/zorodozave");
        TiXmlElement* root = document->RootElement();
        int declarations = 0;
        for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next())
            declarations += std::string(a->Name()).rfind("xmlns:", 0) == 0;
        EXPECT_EQ(declarations, 9);
    }
}

TEST_F(Responder, XAddrsNameTheBoundPort) {
    server.setPort(18080);
    std::unique_ptr<TiXmlDocument> document = parseBody(server.getResProbeMatches(kProbeId, "Device"));
    ASSERT_TRUE(document);
    EXPECT_EQ(text(document.get(), "Body", "XAddrs"), "http://:18080/onvif/zorodozave");
}

// The hub's own reader of ProbeMatches takes the answer as a camera at the prober's source.
TEST_F(Responder, TheHubsDiscoveryReadsTheAnswer) {
    const std::string answer = server.onMulticastData(net::onvif::WsDiscoveryProbe::probeMessage("uuid:" + kProbeId));
    ASSERT_FALSE(answer.empty());
    // Without a local address the XAddrs name no host: nothing to report.
    EXPECT_TRUE(net::onvif::WsDiscoveryProbe::handleReply(answer, "10.77.0.2").empty());
}

TEST(ResponderAddress, XAddrsNameTheLocalAddress) {
    if (!insideOwnNetns()) return;
    ASSERT_TRUE(withLocalAddress());
    PelOnvifServer server(8080, kUuid, "/onvif/zorodozave");
    const std::string answer = server.onMulticastData(net::onvif::WsDiscoveryProbe::probeMessage("uuid:" + kProbeId));
    std::unique_ptr<TiXmlDocument> document = parseBody(answer);
    ASSERT_TRUE(document);
    EXPECT_EQ(text(document.get(), "Body", "XAddrs"), "http://192.0.2.10:8080/onvif/zorodozave");
    const auto found = net::onvif::WsDiscoveryProbe::handleReply(answer, "192.0.2.10");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint, "urn:uuid:" + kUuid);
    EXPECT_EQ(found[0].port, 8080);
    PelOnvifServer::setSettings({});
}

// ---- what gets no answer ----

struct SilentRow {
    const char* name;
    std::string datagram;
};
void PrintTo(const SilentRow& row, std::ostream* out) { *out << row.name; }

class ResponderSilent : public Responder, public testing::WithParamInterface<SilentRow> {};

TEST_P(ResponderSilent, GetsNoAnswer) { EXPECT_EQ(server.onMulticastData(GetParam().datagram), ""); }

std::string deep() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "<d:Probe>";
    return envelope(messageId("uuid:x"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ResponderSilent,
    testing::Values(
        SilentRow{"Hello", envelope(messageId("uuid:h"), "<d:Hello><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Hello>")},
        SilentRow{"Bye", envelope(messageId("uuid:b"), "<d:Bye/>")},
        // Another responder's answer, or this one's own: answering it would never end.
        SilentRow{"ProbeMatches", PelOnvifServer(8080, kUuid, "/onvif/zorodozave").getResProbeMatches(kProbeId, "Device")},
        SilentRow{"ProbeOutsideBody", envelope("<d:Probe/>", "")},
        SilentRow{"ProbeWithoutEnvelope", "<d:Probe xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"/>"},
        SilentRow{"NotXml", "M-SEARCH * HTTP/1.1\r\n\r\n"},
        SilentRow{"CutProbe", probe(messageId("uuid:c"), "tds:Device").substr(0, 200)},
        SilentRow{"Empty", ""},
        SilentRow{"TooDeep", deep()}),
    [](const testing::TestParamInfo<SilentRow>& info) { return std::string(info.param.name); });

}  // namespace
