/*
 * Exercises the ONVIF server by calling its methods directly and comparing the returned text, with
 * no socket opened here. The token tests wrap a UsernameToken in a SOAP request, parse it, and
 * pass the element to checkUsernameToken, which weighs it against the stored camera credentials,
 * the clock and the tokens already accepted. Expected digests come from one published example,
 * also recomputed by a separate program. A fake clock pins the time wherever a Date line or a
 * token's age matters. Camera credentials and server settings are shared by the whole process, so
 * tests that change them put them back afterwards.
 */
#include "core/firmware/onvif/PelOnvifServer.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/OnvifAnswer.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/PelXml.h"
#include "core/security/PasswordDigest.h"
#include "tests/core/firmware/onvif/OnvifAnswerCheck.h"
#include "tests/support/FakeClock.h"
#include "tests/support/OwnNetns.h"

namespace {

using Pel::PelOnvifServer;
using Pel::PelXml;

// The worked example of the ONVIF programmers' guide.
constexpr const char* kGuideNonce = "LKqI6G/AikKCQrN0zqZFlg==";
constexpr const char* kGuideCreated = "2010-09-16T07:50:45Z";
constexpr const char* kGuidePassword = "userpassword";
constexpr const char* kGuideDigest = "tuOSpGlFlIXsozq4HFNeeGeFLEI=";
// Must stay equal to the time in kGuideCreated: the token fixture starts its clock here, so a
// token made with that text has an age of zero seconds.
constexpr int64_t kGuideSeconds = 1284623445;  // kGuideCreated

// ---- head ----

struct HeadRow {
    int32_t code;
    std::string reason;
};
// googletest finds this by argument-dependent lookup and uses it in parameter listings and failure
// messages. Without it the row would be printed as raw object bytes.
void PrintTo(const HeadRow& row, std::ostream* os) { *os << row.code; }

class OnvifHttpHead : public testing::TestWithParam<HeadRow> {};

TEST_P(OnvifHttpHead, HasItsEightLinesInOrder) {
    // Has to exist before getHttpHead is called, because the head carries the current time in its
    // Date line and the comparison below is exact.
    FakeClock clock(1709634030);  // Tue, 05 Mar 2024 10:20:30 UTC
    const std::string head = PelOnvifServer::getHttpHead(GetParam().code, 1234);
    // One string comparison covers spelling, order and line endings together. The blank line that
    // ends the head counts as the eighth line. Content-Length is simply the second argument, since
    // no body is passed.
    EXPECT_EQ(head, "HTTP/1.1 " + std::to_string(GetParam().code) + " " + GetParam().reason +
                        "\r\n"
                        "Cache-Control: public,max-age=0\r\n"
                        "Server: gSOAP/2.8\r\n"
                        "Content-Type: application/soap+xml; charset=utf-8\r\n"
                        "Content-Length: 1234\r\n"
                        "Connection: close\r\n"
                        "Date: Tue, 05 Mar 2024 10:20:30 GMT\r\n"
                        "\r\n");
}

// The lambda builds the test name suffix, such as Code200. googletest requires these suffixes to
// be unique and made of letters, digits and underscores, so a code may appear only once.
INSTANTIATE_TEST_SUITE_P(PelOnvifServer, OnvifHttpHead,
                         testing::Values(HeadRow{200, "OK"}, HeadRow{400, "Bad Request"},
                                         HeadRow{500, "Internal Server Error"}, HeadRow{404, "Unknow"}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// ---- envelope ----

TEST(OnvifAnswer, EnvelopeDeclaresTheFortyFourNamespacesInOrder) {
    const std::string tag = Pel::OnvifAnswer::envelopeStartTag();
    // Position matters as well as presence: entry i is compared with the i-th declaration found in
    // the tag, so a new namespace has to be inserted here at the same place and the two counts of
    // 44 raised.
    static const char* const kPrefixes[] = {
        "SOAP-ENV", "SOAP-ENC", "xsi",      "xsd",      "chan",     "wsa5",     "c14n",    "wsu",     "xenc",
        "wsc",      "ds",       "wsse",     "ns2",      "xmime",    "xop",      "tt",      "wsrfbf",  "wstop",
        "wsrfr",    "ns1",      "ns3",      "tad",      "tds",      "timg",     "tptz",    "trc",     "trt",
        "trv",      "tse",      "vifsvr",   "vifsvr10", "vifsvr2",  "tev",      "vifsvr3", "vifsvr4", "vifsvr5",
        "vifsvr6",  "vifsvr7",  "vifsvr8",  "wsnt",     "vifsvr9",  "tan",      "ter",     "tns1"};
    // Group 1 is the prefix. The leading space and the non-empty quoted value are part of the
    // match, so a declaration with an empty URI would not be counted.
    std::regex declaration(" xmlns:([A-Za-z0-9-]+)=\"([^\"]+)\"");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), declaration); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    // Fatal on purpose, because the loop below indexes found up to 43 and would read past its end
    // if fewer declarations matched.
    ASSERT_EQ(found.size(), 44u);
    for (std::size_t i = 0; i < 44; ++i) EXPECT_EQ(found[i], kPrefixes[i]) << i;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(tag.rfind("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\"", 0), 0u);
    EXPECT_NE(tag.find(" xmlns:ter=\"http://www.onvif.org/ver10/error\""), std::string::npos);
    EXPECT_NE(tag.find(" xmlns:xmime=\"http://tempuri.org/xmime.xsd\""), std::string::npos);
    EXPECT_EQ(tag.back(), '>');
}

TEST(OnvifAnswer, TemplateThatDoesNotParseGivesNoAnswer) {
    // The template is handed over as base64. When the assembled text is not well-formed XML the
    // result is an empty string, not an HTTP head with a broken body behind it.
    EXPECT_EQ(Pel::OnvifAnswer::build({}, "PFNPQVA=", 200), "");  // "<SOAP" after the envelope start tag
}

// ---- profiles ----

TEST(OnvifProfile, DefaultsOfTheRecord) {
    // Only the member defaults are under test. Both hosts start empty, so a profile has no usable
    // address until something fills them in.
    const PelOnvifServer::Profile_t profile;
    EXPECT_EQ(profile.token, "Profile_token1");
    EXPECT_EQ(profile.name, "Profile1");
    EXPECT_EQ(profile.streamUri.protocol, "rtsp");
    EXPECT_EQ(profile.streamUri.host, "");
    EXPECT_EQ(profile.streamUri.port, 554);
    EXPECT_EQ(profile.streamUri.path, "/live");
    EXPECT_EQ(profile.snapshotUri.protocol, "http");
    EXPECT_EQ(profile.snapshotUri.host, "");
    EXPECT_EQ(profile.snapshotUri.port, 18080);
    EXPECT_EQ(profile.snapshotUri.path, "/onvif/snapshot.jpeg");
}

TEST(OnvifProfile, InstanceHoldsOneDefaultProfileBehindItsPortAndPath) {
    PelOnvifServer* server = PelOnvifServer::getInstance();
    // Repeated calls must give the same object, so a change made through one pointer is seen
    // through every other.
    EXPECT_EQ(server, PelOnvifServer::getInstance());
    EXPECT_EQ(server->port(), 8080);
    EXPECT_EQ(server->servicePath(), "/onvif/zorodozave");
    // 32 hexadecimal digits plus 4 hyphens.
    EXPECT_EQ(server->uuid().size(), 36u);
    // Stops the test before the index below would touch an empty list.
    ASSERT_EQ(server->profiles().size(), 1u);
    EXPECT_EQ(server->profiles()[0].token, "Profile_token1");
    // A directly constructed server keeps the identifier it is given, which lets other tests work
    // with a fixed one.
    EXPECT_EQ(PelOnvifServer(80, "fixed-uuid", "/p").uuid(), "fixed-uuid");
}

struct LookupRow {
    std::string name;
    std::string token;
    // The token expected in the returned profile; empty means that nothing matched.
    std::string found;
};
void PrintTo(const LookupRow& row, std::ostream* os) { *os << row.name; }

class OnvifProfileLookup : public testing::TestWithParam<LookupRow> {};

// A miss is signalled by an empty token alone. The other fields still hold their usual defaults,
// as the checks on name, port and path show for every row, so a caller must look at the token to
// tell a hit from a miss.
TEST_P(OnvifProfileLookup, ComparesTokensByteForByte) {
    const PelOnvifServer::Profile_t profile = PelOnvifServer::getInstance()->getProfileFromToken(GetParam().token);
    EXPECT_EQ(profile.token, GetParam().found);
    EXPECT_EQ(profile.name, "Profile1");
    EXPECT_EQ(profile.streamUri.port, 554);
    EXPECT_EQ(profile.snapshotUri.path, "/onvif/snapshot.jpeg");
}

// LowerCase differs from the stored token in its first letter only, which is enough for a miss. An
// empty request ends with an empty token too.
INSTANTIATE_TEST_SUITE_P(PelOnvifServer, OnvifProfileLookup,
                         testing::Values(LookupRow{"DefaultToken", "Profile_token1", "Profile_token1"},
                                         LookupRow{"LowerCase", "profile_token1", ""},
                                         LookupRow{"Unknown", "Profile_token2", ""}, LookupRow{"Empty", "", ""}),
                         [](const auto& info) { return info.param.name; });

// ---- UUID ----

TEST(OnvifUuid, IsAVersionFourUuidAndNewOnEachCall) {
    // The fixed 4 is the version digit, and the class 89ab allows just the four values whose top
    // bits mark the standard variant.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        // Restarts rand() at the same point in each round. A generator that drew from it would
        // produce one identical UUID 16 times, and the set below would end with a single entry.
        std::srand(7);  // the old generator's state no longer decides
        const std::string uuid = PelOnvifServer::getUUID();
        EXPECT_TRUE(std::regex_match(uuid, shape)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 16u);
}

// ---- local address ----

// Under unshare -rn: a veth pair whose ends the settings name as the wired and the wireless
// interface.
TEST(OnvifLocalAddress, WiredWhenRunningElseWirelessElseNone) {
    // Outside a private network namespace the test returns at once without checking anything,
    // since the commands below create interfaces and need the rights to do so.
    if (!insideOwnNetns()) return;
    // Reports success only if the whole && chain succeeded, because only then does echo run. The
    // redirection binds to the last command of the chain, so the earlier ones must print nothing
    // themselves.
    auto run = [](const std::string& command) {
        return Pel::runProgram({"sh", "-c", command + " >/dev/null 2>&1 && echo ok"}) == "ok\n";
    };
    PelOnvifServer::Settings settings;
    settings.wiredInterface = "vqwired0";
    settings.wirelessInterface = "vqwless0";
    PelOnvifServer::setSettings(settings);
    EXPECT_EQ(PelOnvifServer::getLocalIP(), "");  // neither exists
    // The two ends of a veth pair give each other their carrier, so both must be up before the
    // wired end counts as running. The wait is needed because that state follows the commands with
    // a delay.
    ASSERT_TRUE(run("ip link add vqwired0 type veth peer name vqwless0 && "
                    "ip addr add 192.0.2.10/24 dev vqwired0 && ip addr add 198.51.100.7/24 dev vqwless0 && "
                    "ip link set vqwired0 up && ip link set vqwless0 up && " + shellWaitLinksUp({"vqwired0"})));
    EXPECT_EQ(PelOnvifServer::getLocalIP(), "192.0.2.10");
    // the wired end loses its carrier, a moment later
    ASSERT_TRUE(run("ip link set vqwless0 down && " +
                    shellWaitFor("ip -o link show dev vqwired0 | grep -q state.LOWERLAYERDOWN")));
    // The wireless end was itself just set down, yet its address is returned. The running state
    // therefore decides only whether the wired interface is used; for the wireless one, having an
    // address is enough.
    EXPECT_EQ(PelOnvifServer::getLocalIP(), "198.51.100.7");
    ASSERT_TRUE(run("ip addr flush dev vqwless0"));
    EXPECT_EQ(PelOnvifServer::getLocalIP(), "");
    // Puts the default interface names back for tests that run later in this process.
    PelOnvifServer::setSettings({});
}

// ---- digest ----

TEST(OnvifPasswordDigest, GivesTheGuidesWorkedExample) {
    // The two functions take the same three strings in different orders: password first here,
    // password last in compute. All are plain strings, so a swap would compile and merely give
    // another digest.
    EXPECT_EQ(PelOnvifServer::getPasswordDigest(kGuidePassword, kGuideNonce, kGuideCreated), kGuideDigest);
    EXPECT_EQ(PasswordDigest::compute(kGuideNonce, kGuideCreated, kGuidePassword), kGuideDigest);
}

// Recomputes the value outside this code base as base64(SHA-1(decoded nonce + created text +
// password)). With -c, argv[0] is the option itself, so the inputs start at index 1. The expected
// newline comes from print.
TEST(OnvifPasswordDigest, PythonHashlibAgrees) {
    const std::string python = Pel::runProgram(
        {"/usr/bin/python3", "-c",
         "import base64,hashlib,sys; n,c,p=sys.argv[1:4]; "
         "print(base64.b64encode(hashlib.sha1(base64.b64decode(n)+c.encode()+p.encode()).digest()).decode())",
         kGuideNonce, kGuideCreated, kGuidePassword});
    EXPECT_EQ(python, std::string(kGuideDigest) + "\n");
}

// ---- token check ----

// The hub camera's credentials and a clock at the guide's created time.
class OnvifToken : public testing::Test {
protected:
    // Saves the whole camera record before changing two of its fields, so TearDown can restore the
    // others unchanged too. The settings are reset as well, so each test starts from the default
    // window and cache size.
    void SetUp() override {
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        m_saved = camera;
        camera.strUserName = "user";
        camera.strPassword = kGuidePassword;
        AccountData::getInstance()->setCameraInfo(camera);
        PelOnvifServer::setSettings({});
    }
    void TearDown() override {
        AccountData::getInstance()->setCameraInfo(m_saved);
        PelOnvifServer::setSettings({});
    }

public:
    // Declares both the wsse and wsu prefixes, which part() relies on. These helpers are public
    // and static because the parameter tables call them from outside the class. The inner text is
    // inserted as it is, so it must already be valid XML.
    static std::string token(const std::string& inner) {
        return "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken>" +
               inner + "</wsse:UsernameToken></wsse:Security>";
    }
    // Created goes in the wsu namespace and every other name in wsse: part("Created", "x") gives
    // <wsu:Created>x</wsu:Created>. A non-empty attributes string must begin with its own space,
    // as it is glued straight to the tag name.
    static std::string part(const std::string& name, const std::string& text, const std::string& attributes = "") {
        const std::string tag = (name == "Created" ? "wsu:" : "wsse:") + name;
        return "<" + tag + attributes + ">" + text + "</" + tag + ">";
    }
    // The password argument is placed as given and not hashed here; callers that want a valid
    // token pass the finished digest.
    static std::string fullToken(const std::string& user, const std::string& password, const std::string& nonce,
                                 const std::string& created) {
        return token(part("Username", user) + part("Password", password, " Type=\"...#PasswordDigest\"") +
                     part("Nonce", nonce) + part("Created", created));
    }

protected:
    // Sends the header through a complete request, so the element is looked up by its path as in a
    // real message. The document is held in a local because it owns that element. Output is
    // captured only around the call, and m_printed is replaced each time. A parse failure is
    // non-fatal, since googletest's fatal assertions need a function returning void.
    bool check(const std::string& header) {
        std::unique_ptr<TiXmlDocument> request = parseBody(requestEnvelope(header, "<GetProfiles/>"));
        EXPECT_TRUE(request);
        testing::internal::CaptureStdout();
        const bool passed = m_server.checkUsernameToken(
            PelXml::getChildElement(request.get(), "Envelope", "Header", "Security", "UsernameToken"));
        m_printed = testing::internal::GetCapturedStdout();
        return passed;
    }
    // Declared ahead of m_server, so the fake time is already in force when the server is built
    // and lasts until after it is destroyed.
    FakeClock m_clock{kGuideSeconds};
    // googletest creates a new fixture, and with it a new server, for each test. Many tests reuse
    // the guide's nonce and expect it to be unspent when they begin.
    PelOnvifServer m_server{8080, "uuid", "/onvif/zorodozave"};
    strTag_Camera_Info m_saved;
    std::string m_printed;
};

struct TokenRow {
    std::string name;
    // A complete Security element, or empty for a request that carries none.
    std::string header;
    bool passes;
};
void PrintTo(const TokenRow& row, std::ostream* os) { *os << row.name; }

// OnvifToken already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class OnvifTokenTable : public OnvifToken, public testing::WithParamInterface<TokenRow> {};

// Hashes with the password that SetUp stores, so any nonce and Created text gets the digest a
// genuine client would send.
std::string digestOf(const std::string& nonce, const std::string& created) {
    return PasswordDigest::compute(nonce, created, kGuidePassword);
}

TEST_P(OnvifTokenTable, DecidesAsTheStoredCredentialsSay) {
    EXPECT_EQ(check(GetParam().header), GetParam().passes);
    // The printed lines name users only.
    EXPECT_EQ(m_printed.find(kGuidePassword), std::string::npos);
    EXPECT_EQ(m_printed.find(kGuideNonce), std::string::npos);
    EXPECT_EQ(m_printed.find(kGuideDigest), std::string::npos);
}

// The digest covers the Created text exactly as sent. The fraction therefore changes the hash,
// although it names the same whole second as kGuideCreated.
const std::string kWithMillis = "2010-09-16T07:50:45.120Z";

// A prefix up to the colon is dropped from the user name, but case must match. NonceTakenAsText
// hashes the base64 characters themselves and fails, which shows that the nonce is decoded first.
// The row with the nonce "!!!" passes however that is decoded, because both sides use the same
// rule. A missing nonce counts as an empty one, while a missing user name or password fails.
INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifTokenTable,
    testing::Values(
        TokenRow{"GuideToken", OnvifToken::fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated), true},
        TokenRow{"PrefixedUserName", OnvifToken::fullToken("dom:user", kGuideDigest, kGuideNonce, kGuideCreated), true},
        TokenRow{"UserNameInOtherCase", OnvifToken::fullToken("User", kGuideDigest, kGuideNonce, kGuideCreated), false},
        TokenRow{"OtherUser", OnvifToken::fullToken("other", kGuideDigest, kGuideNonce, kGuideCreated), false},
        TokenRow{"PasswordText",
                 OnvifToken::token(OnvifToken::part("Username", "user") +
                                   OnvifToken::part("Password", kGuidePassword, " Type=\"...#PasswordText\"") +
                                   OnvifToken::part("Nonce", kGuideNonce) + OnvifToken::part("Created", kGuideCreated)),
                 false},
        TokenRow{"NonceTakenAsText",
                 OnvifToken::fullToken("user",
                                       PasswordDigest::compute("", std::string(kGuideNonce) + kGuideCreated,
                                                               kGuidePassword),
                                       kGuideNonce, kGuideCreated),
                 false},
        TokenRow{"CreatedWithMillis",
                 OnvifToken::fullToken("user", digestOf(kGuideNonce, kWithMillis), kGuideNonce, kWithMillis), true},
        TokenRow{"MillisDigestWithPlainCreated",
                 OnvifToken::fullToken("user", digestOf(kGuideNonce, kWithMillis), kGuideNonce, kGuideCreated), false},
        TokenRow{"NonBase64NonceIsSkippedOrEmpty",
                 OnvifToken::fullToken("user", digestOf("!!!", kGuideCreated), "!!!", kGuideCreated), true},
        TokenRow{"MissingUsername",
                 OnvifToken::token(OnvifToken::part("Password", kGuideDigest) + OnvifToken::part("Nonce", kGuideNonce) +
                                   OnvifToken::part("Created", kGuideCreated)),
                 false},
        TokenRow{"MissingPassword",
                 OnvifToken::token(OnvifToken::part("Username", "user") + OnvifToken::part("Nonce", kGuideNonce) +
                                   OnvifToken::part("Created", kGuideCreated)),
                 false},
        TokenRow{"MissingNonceWithItsDigest",
                 OnvifToken::token(OnvifToken::part("Username", "user") +
                                   OnvifToken::part("Password", digestOf("", kGuideCreated)) +
                                   OnvifToken::part("Created", kGuideCreated)),
                 true},
        // Without Created the freshness check has nothing to go on.
        TokenRow{"MissingCreated",
                 OnvifToken::token(OnvifToken::part("Username", "user") +
                                   OnvifToken::part("Password", digestOf(kGuideNonce, "")) +
                                   OnvifToken::part("Nonce", kGuideNonce)),
                 false},
        TokenRow{"NoToken", "", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(OnvifToken, NullElementFailsAndPrintsNothing) {
    // Captures by hand, because check() always goes through a parsed request and so cannot hand
    // over a null pointer directly.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_server.checkUsernameToken(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(OnvifToken, PrintsTheTwoUserNameLines) {
    EXPECT_TRUE(check(fullToken("dom:user", kGuideDigest, kGuideNonce, kGuideCreated)));
    // Both lines show the bare name although the token carried "dom:user".
    EXPECT_EQ(m_printed, "strUserName:user\nusername:user\n");
}

TEST_F(OnvifToken, WithoutTheWindowCreatedIsDigestInputOnly) {
    PelOnvifServer::Settings settings;
    // Zero turns off the age check and, with it, the memory of accepted tokens.
    settings.createdWindowSeconds = 0;
    PelOnvifServer::setSettings(settings);
    // Ten years is 315,360,000 seconds, far outside any sensible window, so the next checks can
    // pass only if age is ignored.
    m_clock.advance(10 * 365 * 86400.0);
    const std::string header = fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated);
    EXPECT_TRUE(check(header));
    EXPECT_TRUE(check(header));  // and no replay check
    // The same kind of token, without Created, is refused in the table above, where the default
    // window applies.
    EXPECT_TRUE(check(token(part("Username", "user") + part("Password", digestOf(kGuideNonce, "")) +
                            part("Nonce", kGuideNonce))));
}

// The default limit works in both directions: 301 s late fails, 301 s early fails, 299 s early
// passes. One header serves all three checks because the refused attempts leave its nonce unused.
// The exact boundary of 300 s is not tested.
TEST_F(OnvifToken, CreatedMustLieWithinTheWindowOfTheServerClock) {
    const std::string header = fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated);
    m_clock.advance(301);
    EXPECT_FALSE(check(header));
    m_clock.advance(-602);  // 301 s before Created
    EXPECT_FALSE(check(header));
    m_clock.advance(2);  // 299 s before
    EXPECT_TRUE(check(header));
}

TEST_F(OnvifToken, AcceptsAnOffsetInCreated) {
    // 09:50:45 at +02:00 is 07:50:45 UTC, the fixture's start time. The digest is made from the
    // text with its offset, not from the converted time.
    const std::string created = "2010-09-16T09:50:45+02:00";
    EXPECT_TRUE(check(fullToken("user", digestOf(kGuideNonce, created), kGuideNonce, created)));
}

TEST_F(OnvifToken, ANonceIsAcceptedOnceWithinTheWindow) {
    const std::string header = fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated);
    EXPECT_TRUE(check(header));
    EXPECT_FALSE(check(header));
    const std::string other = "AAAAAAAAAAAAAAAAAAAAAA==";
    EXPECT_TRUE(check(fullToken("user", digestOf(other, kGuideCreated), other, kGuideCreated)));
}

// A client keeping one nonce for its session (onvif-util) sends a new Created each time.
TEST_F(OnvifToken, ANonceGoesAgainWithAnotherCreatedButNotWithTheSame) {
    // One second ahead of the fixed clock, so still inside the window. What gets remembered is the
    // pair of nonce and Created: a new pair passes, and the first pair is still refused after the
    // second has been accepted.
    const std::string later = "2010-09-16T07:50:46Z";
    EXPECT_TRUE(check(fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated)));
    EXPECT_TRUE(check(fullToken("user", digestOf(kGuideNonce, later), kGuideNonce, later)));
    EXPECT_FALSE(check(fullToken("user", digestOf(kGuideNonce, later), kGuideNonce, later)));
    EXPECT_FALSE(check(fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated)));
}

TEST_F(OnvifToken, NonceCacheDropsItsOldestEntryWhenFull) {
    PelOnvifServer::Settings settings;
    // Small enough to trace: after AAAA and BBBB the cache is full, CCCC pushes out AAAA, and AAAA
    // then pushes out BBBB, leaving CCCC and AAAA. The refused repeat of AAAA does not renew its
    // place; if it did, BBBB would leave first and the later AAAA would be refused.
    settings.nonceCacheEntries = 2;
    PelOnvifServer::setSettings(settings);
    auto tokenWith = [](const std::string& nonce) {
        return fullToken("user", digestOf(nonce, kGuideCreated), nonce, kGuideCreated);
    };
    EXPECT_TRUE(check(tokenWith("AAAA")));
    EXPECT_TRUE(check(tokenWith("BBBB")));
    EXPECT_FALSE(check(tokenWith("AAAA")));
    EXPECT_TRUE(check(tokenWith("CCCC")));  // AAAA leaves
    EXPECT_TRUE(check(tokenWith("AAAA")));  // BBBB leaves
    EXPECT_FALSE(check(tokenWith("CCCC")));
}

// A nonce is recorded only once the digest has matched. Otherwise a message with a wrong password
// could use up a nonce and make the genuine token that follows fail.
TEST_F(OnvifToken, AFailedTokenDoesNotSpendItsNonce) {
    EXPECT_FALSE(check(fullToken("user", "wrong", kGuideNonce, kGuideCreated)));
    EXPECT_TRUE(check(fullToken("user", kGuideDigest, kGuideNonce, kGuideCreated)));
}

struct EmptyStoreRow {
    std::string name;
    std::string user;
    std::string password;
};
void PrintTo(const EmptyStoreRow& row, std::ostream* os) { *os << row.name; }

class OnvifTokenEmptyStore : public OnvifToken, public testing::WithParamInterface<EmptyStoreRow> {};

// The digest is correct for whatever is stored, so a plain comparison would succeed. The refusal
// must therefore come from the empty user name or password itself.
TEST_P(OnvifTokenEmptyStore, RefusesEveryToken) {
    // Overrides the credentials SetUp stored; TearDown still restores the record saved before
    // either change.
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strUserName = GetParam().user;
    camera.strPassword = GetParam().password;
    AccountData::getInstance()->setCameraInfo(camera);
    // Uses the row's password instead of digestOf, which always hashes the guide's one.
    const std::string digest = PasswordDigest::compute(kGuideNonce, kGuideCreated, GetParam().password);
    EXPECT_FALSE(check(fullToken(GetParam().user, digest, kGuideNonce, kGuideCreated)));
}

INSTANTIATE_TEST_SUITE_P(PelOnvifServer, OnvifTokenEmptyStore,
                         testing::Values(EmptyStoreRow{"EmptyPassword", "user", ""},
                                         EmptyStoreRow{"EmptyUser", "", kGuidePassword},
                                         EmptyStoreRow{"Both", "", ""}),
                         [](const auto& info) { return info.param.name; });

struct CreatedRow {
    std::string text;
    bool parses;
    // Compared only for rows that parse; the 0 in refused rows is a filler.
    int64_t seconds;
};
void PrintTo(const CreatedRow& row, std::ostream* os) { *os << row.text; }

class OnvifCreatedText : public testing::TestWithParam<CreatedRow> {};

TEST_P(OnvifCreatedText, ReadsRfc3339) {
    // Starts at a value no row expects, so a parser that reported success without writing a result
    // would be noticed.
    int64_t seconds = -1;
    EXPECT_EQ(PelOnvifServer::parseCreated(GetParam().text, seconds), GetParam().parses);
    if (GetParam().parses) {
        EXPECT_EQ(seconds, GetParam().seconds);
    }
}

// The offset is subtracted to reach UTC: 08:50:45+01:00 and 06:50:45-01:00 both become 07:50:45.
// Fractions are cut off. Refused are a missing zone, a space in place of T, a dot without digits,
// month 13, trailing text and an empty string.
INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifCreatedText,
    testing::Values(CreatedRow{"2010-09-16T07:50:45Z", true, kGuideSeconds},
                    CreatedRow{"2010-09-16T07:50:45.123456789Z", true, kGuideSeconds},
                    CreatedRow{"2010-09-16T08:50:45+01:00", true, kGuideSeconds},
                    CreatedRow{"2010-09-16T06:50:45-01:00", true, kGuideSeconds},
                    CreatedRow{"2010-09-16T07:50:45", false, 0}, CreatedRow{"2010-09-16 07:50:45Z", false, 0},
                    CreatedRow{"2010-09-16T07:50:45.Z", false, 0}, CreatedRow{"2010-13-16T07:50:45Z", false, 0},
                    CreatedRow{"2010-09-16T07:50:45Zjunk", false, 0}, CreatedRow{"", false, 0}),
    [](const auto& info) {
        // The row's text contains dashes, colons and dots, which a test name may not, so the index
        // is used instead.
        std::string name = "Row" + std::to_string(info.index);
        return name;
    });

// ---- faults ----

const std::string kFaultStart = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>") +
                                Pel::OnvifAnswer::envelopeStartTag() + "<SOAP-ENV:Header />";
// Compared byte for byte, including the space before "/>" in empty elements, so a change in how
// the XML is printed fails the test even if the meaning stays the same.
const std::string kNotAuthorizedRest =
    "<SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
    "<SOAP-ENV:Subcode><SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
    "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\" /></SOAP-ENV:Reason></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";
// The second Subcode sits inside the first, after its Value, so the general error is narrowed by a
// more specific one.
const std::string kInvalidArgValRest =
    "<SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
    "<SOAP-ENV:Subcode><SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value><SOAP-ENV:Subcode>"
    "<SOAP-ENV:Value>ter:NoProfile</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Subcode></SOAP-ENV:Code>"
    "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\" /></SOAP-ENV:Reason></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

struct FaultRow {
    std::string name;
    // A pointer to member function, so one test body can drive either fault builder.
    std::string (PelOnvifServer::*make)(TiXmlDocument*);
    std::string rest;
    // How many Subcode elements are nested in one another, not how many stand side by side.
    std::size_t subcodes;
};
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class OnvifFault : public testing::TestWithParam<FaultRow> {};

TEST_P(OnvifFault, IsByteExactWellFormedAndStatus400) {
    // The answer's head and the one built for comparison both carry a Date line. With a running
    // clock they could fall in different seconds and differ.
    FakeClock clock(1709634030);
    PelOnvifServer server(8080, "uuid", "/onvif/zorodozave");
    std::unique_ptr<TiXmlDocument> request = parseBody(requestEnvelope("", "<GetProfiles/>"));
    const SplitAnswer answer = splitAnswer((server.*GetParam().make)(request.get()));
    EXPECT_EQ(answer.body, kFaultStart + GetParam().rest);
    // The length is counted in bytes of the finished body, so the head can only be made after the
    // body.
    EXPECT_EQ(answer.head, PelOnvifServer::getHttpHead(400, static_cast<int64_t>(answer.body.size())));
    EXPECT_EQ(headValue(answer.head, "Content-Length"), std::to_string(answer.body.size()));
    EXPECT_TRUE(xmllintAccepts(answer.body));
    std::unique_ptr<TiXmlDocument> parsed = parseBody(answer.body);
    ASSERT_TRUE(parsed);
    TiXmlElement* code = PelXml::getChildElement(parsed.get(), "Envelope", "Body", "Fault", "Code");
    std::size_t subcodes = 0;
    // Each step searches below the Subcode just found, so the loop goes down the nesting and
    // counts its depth: 1 for NotAuthorized, 2 for InvalidArgVal.
    for (TiXmlElement* sub = PelXml::getChildElement(code, "Subcode"); sub; sub = PelXml::getChildElement(sub, "Subcode"))
        ++subcodes;
    EXPECT_EQ(subcodes, GetParam().subcodes);
    // The same body for any request, or none.
    EXPECT_EQ(splitAnswer((server.*GetParam().make)(nullptr)).body, answer.body);
}

INSTANTIATE_TEST_SUITE_P(
    PelOnvifServer, OnvifFault,
    testing::Values(FaultRow{"NotAuthorized", &PelOnvifServer::getResNotAuthorized, kNotAuthorizedRest, 1},
                    FaultRow{"InvalidArgVal", &PelOnvifServer::getResInvalidArgVal, kInvalidArgValRest, 2}),
    [](const auto& info) { return info.param.name; });

TEST(OnvifAuthorization, ThreeOperationsGoWithoutAToken) {
    // False means that no token is needed. The match is exact, so the lower-case spelling in the
    // second loop is guarded, and so are an empty or unknown operation name: whatever is not
    // listed requires a token.
    for (const char* open : {"GetDeviceInformation", "GetCapabilities", "GetSystemDateAndTime"})
        EXPECT_FALSE(PelOnvifServer::isCheckAuthorized(open)) << open;
    for (const char* guarded : {"GetProfiles", "getsystemdateandtime", "", "NoSuchOperation"})
        EXPECT_TRUE(PelOnvifServer::isCheckAuthorized(guarded)) << guarded;
}

}  // namespace
