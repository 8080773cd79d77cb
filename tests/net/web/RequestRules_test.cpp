// The local web server's decisions from texts: listeners, the Host and Origin rules, the
// pass-through's path and headers.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/web/RequestRules.h"

namespace {

using net::hostAllowed;
using net::originAllowed;
using net::planListeners;
using net::targetPath;

// second is empty when no second listener is wanted; listenHost is the host alone, without port or
// brackets.
struct ListenCase {
    const char* name;
    std::string listen;
    std::string second;
    std::string listenHost;
    friend void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }
};

class ListenerPlanTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenerPlanTest, MainAsGiven_SecondByThePortRule) {
    const net::ListenerPlan plan = planListeners(GetParam().listen);
    EXPECT_EQ(plan.main, GetParam().listen);
    EXPECT_EQ(plan.second, GetParam().second);
    EXPECT_EQ(plan.listenHost, GetParam().listenHost);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ListenerPlanTest,
    ::testing::Values(ListenCase{"LanAddress_GetsALoopbackListener", "192.168.1.20:8099", "127.0.0.1:8099", "192.168.1.20"},
                      ListenCase{"Loopback_Alone", "127.0.0.1:9000", "", "127.0.0.1"},
                      ListenCase{"AllAddresses_Alone", "0.0.0.0:9000", "", "0.0.0.0"},
                      ListenCase{"Localhost_Alone", "localhost:9000", "", "localhost"},
                      ListenCase{"NoColon_LoopbackOnTheDefaultPort", "192.168.1.20", "127.0.0.1:8099", ""},
                      ListenCase{"Name_KeepsItsPort", "hub.lan:7000", "127.0.0.1:7000", "hub.lan"},
                      ListenCase{"ManyColons_DefaultPort", "[fd00::5]:7000", "127.0.0.1:8099", "fd00::5"},
                      ListenCase{"EmptyHost_EveryAddressAlone", ":18299", "", ""},
                      ListenCase{"V6Unspecified_Alone", "[::]:18299", "", "::"},
                      ListenCase{"V6Loopback_Alone", "[::1]:9000", "", "::1"},
                      ListenCase{"OtherLoopbackAddress_Alone", "127.0.0.2:9000", "", "127.0.0.2"},
                      ListenCase{"NameHoldingALoopbackText_GetsALoopbackListener", "h127.0.0.1.lan:7000", "127.0.0.1:7000",
                                 "h127.0.0.1.lan"},
                      ListenCase{"AddressEndingLikeAll_GetsALoopbackListener", "10.0.0.0:7000", "127.0.0.1:7000", "10.0.0.0"}),
    [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.name); });

struct ScopeCase {
    const char* name;
    std::string host;
    net::ListenScope scope;
    friend void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }
};

class ListenScopeTest : public ::testing::TestWithParam<ScopeCase> {};

// The scope decides the loopback listener and the page key: only a loopback main listener
// serves the page's websocket without the key.
TEST_P(ListenScopeTest, FromTheParsedAddress) {
    EXPECT_EQ(net::listenScope(GetParam().host), GetParam().scope);
    // A colon marks an IPv6 address, which needs brackets before a port can follow: ::1 becomes
    // [::1]:8099. The empty host becomes :8099.
    const std::string host = GetParam().host.find(':') == std::string::npos ? GetParam().host : "[" + GetParam().host + "]";
    EXPECT_EQ(planListeners(host + ":8099").mainNeedsKey, GetParam().scope != net::ListenScope::loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ListenScopeTest,
    ::testing::Values(ScopeCase{"Empty", "", net::ListenScope::everyAddress},
                      ScopeCase{"V4Any", "0.0.0.0", net::ListenScope::everyAddress},
                      ScopeCase{"V6Any", "::", net::ListenScope::everyAddress},
                      ScopeCase{"V4MappedAny", "::ffff:0.0.0.0", net::ListenScope::everyAddress},
                      ScopeCase{"Loopback", "127.0.0.1", net::ListenScope::loopback},
                      ScopeCase{"LoopbackNet", "127.200.3.4", net::ListenScope::loopback},
                      ScopeCase{"V6Loopback", "::1", net::ListenScope::loopback},
                      ScopeCase{"V4MappedLoopback", "::ffff:127.0.0.1", net::ListenScope::loopback},
                      ScopeCase{"Localhost", "LocalHost", net::ListenScope::loopback},
                      ScopeCase{"Lan", "192.168.1.20", net::ListenScope::other},
                      ScopeCase{"V6Lan", "fd00::5", net::ListenScope::other},
                      ScopeCase{"Name", "hub.lan", net::ListenScope::other},
                      ScopeCase{"ShortFormIsNoAddress", "127.1", net::ListenScope::other},
                      ScopeCase{"LoopbackWithJunk", "127.0.0.1x", net::ListenScope::other}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.name); });

struct HostCase {
    const char* name;
    std::string host;
    bool allowed;
    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class HostRule : public ::testing::TestWithParam<HostCase> {};

// The server listens as "hub.lan:8099"; the request came in on port 8099.
TEST_P(HostRule, OnlyNamesOfThisServerAtItsPort) {
    EXPECT_EQ(hostAllowed(GetParam().host, "hub.lan", 8099), GetParam().allowed);
}

// Address literals pass at the right port even when they aren't the listen host, while a name must
// be localhost or hub.lan: a foreign name can be made to resolve to this machine, and a page
// loaded under it would then send that name as Host. evil.127.0.0.1 is such a name, despite its
// ending. A missing port counts as 80 and so fails against 8099; ::1:8099 is refused, as nothing
// tells where the address ends.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostRule,
    ::testing::Values(HostCase{"Loopback", "127.0.0.1:8099", true}, HostCase{"LanLiteral", "192.168.1.20:8099", true},
                      HostCase{"Localhost", "localhost:8099", true}, HostCase{"LocalhostCapitals", "LocalHost:8099", true},
                      HostCase{"ListenHost", "HUB.lan:8099", true}, HostCase{"V6Literal", "[::1]:8099", true},
                      HostCase{"RebindName", "rebind.test:8099", false}, HostCase{"OtherPort", "127.0.0.1:8100", false},
                      HostCase{"NoPortMeans80", "127.0.0.1", false}, HostCase{"Empty", "", false},
                      HostCase{"PortNotANumber", "127.0.0.1:x", false}, HostCase{"NameEndingLikeAnAddress", "evil.127.0.0.1:8099", false},
                      HostCase{"V6WithoutBrackets", "::1:8099", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// An empty listen host is what planListeners gives for a text such as :18299; it must not let an
// unknown name in.
TEST(HostRule, WithoutAPortOnlyPort80Matches) {
    EXPECT_TRUE(hostAllowed("localhost", "", 80));
    EXPECT_TRUE(hostAllowed("[::1]", "", 80));
    EXPECT_FALSE(hostAllowed("rebind.test", "", 80));
}

TEST(OriginRule, AbsentOrSameHostAndPortOnly) {
    // The flag tells whether an Origin header was sent. An absent one passes, but an empty one
    // that was sent is refused below.
    EXPECT_TRUE(originAllowed("", false, "127.0.0.1:8099"));
    EXPECT_TRUE(originAllowed("http://127.0.0.1:8099", true, "127.0.0.1:8099"));
    EXPECT_TRUE(originAllowed("http://LOCALHOST:8099/", true, "localhost:8099"));
    EXPECT_FALSE(originAllowed("http://127.0.0.1:8100", true, "127.0.0.1:8099"));
    EXPECT_FALSE(originAllowed("http://evil.example", true, "127.0.0.1:8099"));
    // Browsers send null for pages without an origin of their own, such as sandboxed frames.
    EXPECT_FALSE(originAllowed("null", true, "127.0.0.1:8099"));
    EXPECT_FALSE(originAllowed("", true, "127.0.0.1:8099"));
    // Refused although the host and port after the @ match: the text before it is user info, which
    // an origin doesn't have.
    EXPECT_FALSE(originAllowed("http://x@127.0.0.1:8099", true, "127.0.0.1:8099"));
}

struct TargetCase {
    const char* name;
    std::string target;
    std::string path;  // "!" when refused
    friend void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
};

class TargetRule : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetRule, PathWithoutQuery_OrRefused) {
    auto path = targetPath(GetParam().target);
    EXPECT_EQ(path ? *path : std::string("!"), GetParam().path);
}

// Only a target that begins with a slash passes. Put behind a base address ending in app.example,
// the text @evil.example/x would turn app.example into user info and evil.example into the host.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetRule,
    ::testing::Values(TargetCase{"Ping", "/ping", "/ping"}, TargetCase{"PingWithSlash", "/ping/", "/ping/"},
                      TargetCase{"QueryDropped", "/app.js?v=2", "/app.js"}, TargetCase{"Root", "/", "/"},
                      TargetCase{"UserInfoForm", "@evil.example/x", "!"}, TargetCase{"AbsoluteForm", "http://evil.example/x", "!"},
                      TargetCase{"Asterisk", "*", "!"}, TargetCase{"Empty", "", "!"}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(PassThroughRules, RootAndEmptyFetchTheVideosPage) {
    EXPECT_EQ(net::upstreamUrl("https://app.example", "/"), "https://app.example/local_videos");
    EXPECT_EQ(net::upstreamUrl("https://app.example", ""), "https://app.example/local_videos");
    EXPECT_EQ(net::upstreamUrl("https://app.example", "/app.js"), "https://app.example/app.js");
}

TEST(PageKeyRules, CookieAndQueryValuesByName) {
    EXPECT_EQ(net::cookieValue("theme=dark; velqon_page_key=abc", "velqon_page_key"), "abc");
    EXPECT_EQ(net::cookieValue("velqon_page_key=abc;theme=dark", "velqon_page_key"), "abc");
    // A name counts only as a whole, so a longer name that ends in it doesn't match; nor does a
    // name without an equals sign.
    EXPECT_EQ(net::cookieValue("xvelqon_page_key=abc", "velqon_page_key"), std::nullopt);
    EXPECT_EQ(net::cookieValue("velqon_page_key", "velqon_page_key"), std::nullopt);
    EXPECT_EQ(net::cookieValue("", "velqon_page_key"), std::nullopt);
    EXPECT_EQ(net::queryValue("/?key=abc", "key"), "abc");
    // The value ends where the fragment starts, at #; the next two texts fail because there is no
    // question mark, and because monkey merely ends in key.
    EXPECT_EQ(net::queryValue("/app.js?v=2&key=abc#top", "key"), "abc");
    EXPECT_EQ(net::queryValue("/key=abc", "key"), std::nullopt);
    EXPECT_EQ(net::queryValue("/?monkey=abc", "key"), std::nullopt);
}

TEST(PageKeyRules, OnlyTheWholeKeyMatches_AnEmptyKeyNever) {
    EXPECT_TRUE(net::pageKeyMatches("0123abcd", "0123abcd"));
    EXPECT_FALSE(net::pageKeyMatches("0123abce", "0123abcd"));
    EXPECT_FALSE(net::pageKeyMatches("0123abc", "0123abcd"));
    EXPECT_FALSE(net::pageKeyMatches("0123abcd0", "0123abcd"));
    // Equal texts, but an empty key must not match, or a request with an empty key would pass
    // where none is set.
    EXPECT_FALSE(net::pageKeyMatches("", ""));
    const std::string cookie = net::pageKeySetCookie("k1");
    // rfind from position 0 tests the beginning alone: the name, value and first semicolon must
    // open the header.
    EXPECT_EQ(cookie.rfind("velqon_page_key=k1;", 0), 0u);
    // HttpOnly hides the key from scripts, SameSite=Strict keeps it out of requests that other
    // sites start, and Path=/ sends it with each path, /ws among them.
    for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute;
}

TEST(PassThroughRules, CanonicalNamesAndHopHeaders) {
    EXPECT_EQ(net::canonicalHeaderName("set-cookie"), "Set-Cookie");
    EXPECT_EQ(net::canonicalHeaderName("CONTENT-TYPE"), "Content-Type");
    EXPECT_EQ(net::canonicalHeaderName("x-a-b"), "X-A-B");
    // Hop-by-hop headers concern one connection and must not be carried over to the next. They are
    // spelled as canonicalHeaderName gives them, Te and not TE; the test promises nothing for
    // other spellings.
    for (const char* hop : {"Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te", "Trailers",
                            "Transfer-Encoding", "Upgrade"}) {
        EXPECT_TRUE(net::isHopHeader(hop)) << hop;
    }
    EXPECT_FALSE(net::isHopHeader("Set-Cookie"));
}

}  // namespace
