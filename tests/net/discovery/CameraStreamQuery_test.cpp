/*
 * Runs camera stream queries against a local OnvifCamera whose answers are set by arguments, and
 * compares the result code and the JSON text exactly. A table covers refused, silent, malformed
 * and unusual answers to the operations of a query. One further test sends a login, password and
 * token full of markup characters and searches the log for the password. The last one goes through
 * the GetCameraStreams export and checks that a request made while a query runs is answered as
 * busy straight away.
 */
#include "net/discovery/CameraStreamQuery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <algorithm>
#include <vector>

#include "net/bridge/Exports.h"
#include "net/discovery/DiscoveryLog.h"
#include "tests/net/discovery/RecordingDelegate.h"
#include "tests/support/Eventually.h"
#include "tests/support/OnvifCamera.h"

using namespace net::onvif;
using namespace std::chrono_literals;

namespace {

// The JSON of a data object in which nothing was filled in. It differs from the plain "null" that
// other rows expect, where there is no data object at all.
const std::string kNothing = R"({"Mac":"","Adapter":"","IsDHCP":false,"Streams":null,"FailedReason":""})";

// Builds the JSON expected for one stream. Ports and protocols are fixed and the token goes into
// both paths: p720 gives /Streaming/Channels/p720?transportmode=unicast and
// /onvif/snapshot/p720.jpg. The comparison is textual, so the order of the fields matters.
std::string stream(const std::string& token, const std::string& name, const std::string& video,
                   const std::string& audio, int width, int height) {
    return R"({"Token":")" + token + R"(","Name":")" + name + R"(","VideoEncoding":")" + video +
           R"(","AudioEncoding":")" + audio + R"(","Width":)" + std::to_string(width) +
           R"(,"Height":)" + std::to_string(height) + R"(,"VideoProtocol":"rtsp","VideoPort":554,)" +
           R"("VideoPath":"/Streaming/Channels/)" + token + R"(?transportmode=unicast","SnapshotProtocol":"http",)" +
           R"("SnapshotPort":8080,"SnapshotPath":"/onvif/snapshot/)" + token + R"(.jpg"})";
}

// An empty audio text stands for a stream without audio. The three differ in height, which is what
// the expected order goes by.
const std::string k1080 = stream("p1080", "Main", "H264", "", 1920, 1080);
const std::string k720 = stream("p720", "Sub", "H265", "G711", 1280, 720);
const std::string k360 = stream("p360", "Third", "MPEG4", "", 640, 360);

struct QueryRow {
    friend void PrintTo(const QueryRow& row, std::ostream* os) { *os << row.name; }
    const char* name;
    // Arguments for the camera. "GetProfiles=400:fault_reason.xml" answers that operation with
    // status 400 and the named body, "-" means an empty body, and "silent" means no answer comes.
    // An operation can be narrowed to one token, as in "GetSnapshotUri:p1080".
    std::vector<std::string> camera;
    const char* user;
    const char* password;
    // An HTTP status or a small number for other failures. In these rows a refused GetCapabilities
    // gives 404 for 404 but -1 for 503, profiles that are not XML give -2, and an empty profiles
    // answer gives 0.
    int code;
    std::string json;
};

// Network interface answers do not decide the code by themselves: when no interface carries the
// camera's address the result is still 200, with empty Mac and Adapter. A silent or empty
// interfaces answer, however, gives code 0 and "null", even though the streams had been answered
// before.
class StreamQuery : public ::testing::TestWithParam<QueryRow> {};

TEST_P(StreamQuery, GivesCodeAndJson) {
    const QueryRow& row = GetParam();
    // A camera of its own for each row, so the scripted answers of one row cannot reach another.
    OnvifCamera camera(row.camera);
    CameraStreamQuery::Result result = CameraStreamQuery::run("127.0.0.1", camera.port(), row.user, row.password, 1s);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(CameraData::toJson(result.data), row.json);
}

// A refusal halfway keeps what was gathered: with status 500 for the p1080 snapshot the result has
// code 500, the p720 stream alone, and no Mac, as the interfaces were not used. Streams are
// expected by height, 1080, 720, 360. The row with escapes expects a plain space in the path while
// the query part keeps its %20, and port 80 for an http snapshot address that names no port. Row
// names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cameras, StreamQuery,
    ::testing::Values(
        QueryRow{"Silent", {"--answer", "GetCapabilities=silent"}, "", "", 0, kNothing},
        QueryRow{"LoginNeeded_GivenCredentials",
                 {"--user", "admin", "--password", "pw"},
                 "admin",
                 "pw",
                 200,
                 R"({"Mac":"44:19:B6:0A:1B:2C","Adapter":"eth0","IsDHCP":false,"Streams":[)" + k1080 + "," + k720 +
                     "," + k360 + R"(],"FailedReason":""})"},
        QueryRow{"LoginNeeded_NoUser", {"--user", "admin", "--password", "pw"}, "", "", 401, kNothing},
        QueryRow{"LoginNeeded_WrongPassword", {"--user", "admin", "--password", "pw"}, "admin", "no", 401, kNothing},
        QueryRow{"CapabilitiesNotFound", {"--answer", "GetCapabilities=404:-"}, "", "", 404, kNothing},
        QueryRow{"CapabilitiesRefused", {"--answer", "GetCapabilities=503:-"}, "", "", -1, kNothing},
        QueryRow{"ProfilesFaultWithReason",
                 {"--answer", "GetProfiles=400:fault_reason.xml"},
                 "",
                 "",
                 400,
                 R"({"Mac":"","Adapter":"","IsDHCP":false,"Streams":null,"FailedReason":"Profile access denied"})"},
        QueryRow{"ProfilesRefusedNotXml", {"--answer", "GetProfiles=403:refusal.txt"}, "", "", 403, kNothing},
        QueryRow{"ProfilesRefusedEmptyBody", {"--answer", "GetProfiles=401:-"}, "", "", 401, kNothing},
        QueryRow{"ProfilesNotXml", {"--answer", "GetProfiles=200:refusal.txt"}, "", "", -2, kNothing},
        QueryRow{"ProfilesEmpty", {"--answer", "GetProfiles=200:-"}, "", "", 0, "null"},
        QueryRow{"ProfilesSilent", {"--answer", "GetProfiles=silent"}, "", "", -2, kNothing},
        QueryRow{"HeightsSortedHighestFirst",
                 {},
                 "",
                 "",
                 200,
                 R"({"Mac":"44:19:B6:0A:1B:2C","Adapter":"eth0","IsDHCP":false,"Streams":[)" + k1080 + "," + k720 +
                     "," + k360 + R"(],"FailedReason":""})"},
        QueryRow{"UriPortQueryAndEscapes",
                 {"--answer", "GetProfiles=200:profiles_one.xml", "--answer", "GetStreamUri=200:stream_uri_escaped.xml",
                  "--answer", "GetSnapshotUri=200:snapshot_uri_noport.xml", "--answer",
                  "GetNetworkInterfaces=200:interfaces_none.xml"},
                 "",
                 "",
                 200,
                 R"({"Mac":"","Adapter":"","IsDHCP":true,"Streams":[{"Token":"main","Name":"Main",)"
                 R"("VideoEncoding":"H264","AudioEncoding":"","Width":1920,"Height":1080,"VideoProtocol":"rtsp",)"
                 R"("VideoPort":8554,"VideoPath":"/live main/main?a=b%20c&x=1","SnapshotProtocol":"http",)"
                 R"("SnapshotPort":80,"SnapshotPath":"/snap"}],"FailedReason":""})"},
        QueryRow{"SecondSnapshotRefused",
                 {"--answer", "GetSnapshotUri:p1080=500:-"},
                 "",
                 "",
                 500,
                 R"({"Mac":"","Adapter":"","IsDHCP":false,"Streams":[)" + k720 + R"(],"FailedReason":""})"},
        QueryRow{"StreamUriNotXml", {"--answer", "GetStreamUri=200:refusal.txt"}, "", "", -2, kNothing},
        QueryRow{"StreamUriWithoutUri", {"--answer", "GetStreamUri=200:stream_uri_missing.xml"}, "", "", 0, "null"},
        QueryRow{"EmptyWidth", {"--answer", "GetProfiles=200:profiles_empty_width.xml"}, "", "", -2, kNothing},
        QueryRow{"ProfileWithoutName", {"--answer", "GetProfiles=200:profiles_no_name.xml"}, "", "", 0, "null"},
        QueryRow{"NoProfiles",
                 {"--answer", "GetProfiles=200:profiles_none.xml"},
                 "",
                 "",
                 200,
                 R"({"Mac":"44:19:B6:0A:1B:2C","Adapter":"eth0","IsDHCP":false,"Streams":null,"FailedReason":""})"},
        QueryRow{"DhcpWrittenOne",
                 {"--answer", "GetProfiles=200:profiles_none.xml", "--answer",
                  "GetNetworkInterfaces=200:interfaces_dhcp1.xml"},
                 "",
                 "",
                 200,
                 R"({"Mac":"aa-bb-cc-dd-ee-ff","Adapter":"eth0","IsDHCP":true,"Streams":null,"FailedReason":""})"},
        QueryRow{"NoInterfaceCarriesTheAddress",
                 {"--answer", "GetProfiles=200:profiles_none.xml", "--answer",
                  "GetNetworkInterfaces=200:interfaces_unmatched.xml"},
                 "",
                 "",
                 200,
                 R"({"Mac":"","Adapter":"","IsDHCP":false,"Streams":null,"FailedReason":""})"},
        QueryRow{"InterfacesSilent", {"--answer", "GetNetworkInterfaces=silent"}, "", "", 0, "null"},
        QueryRow{"InterfacesEmptyBody", {"--answer", "GetNetworkInterfaces=500:-"}, "", "", 0, "null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamQueryTexts, LoginPasswordAndTokenWithMarkupArriveIntact_PasswordNeverLogged) {
    // These characters have a meaning in XML, so they arrive unchanged only if they are escaped
    // when the request is written.
    const std::string user = "u<&\"'";
    const std::string password = "S3cret<&\"'pw";
    std::mutex mutex;
    std::vector<std::string> lines;
    // The hook may be called from a thread other than the test's, hence the lock. It refers to
    // locals of this test, so it has to be removed before they go.
    DiscoveryLog::setHook([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    OnvifCamera camera({"--user", user, "--password", password, "--answer", "GetProfiles=200:profiles_special.xml"});
    CameraStreamQuery::Result result = CameraStreamQuery::run("127.0.0.1", camera.port(), user, password, 5s);
    DiscoveryLog::setHook(nullptr);
    EXPECT_EQ(result.code, 200);
    auto uris = camera.requests("GetStreamUri");
    // Stops here unless there is exactly one request, since the next lines read the first entry.
    ASSERT_EQ(uris.size(), 1u);
    EXPECT_EQ(uris[0]["token"].asString(), "a<&\"'b");
    EXPECT_EQ(uris[0]["username"].asString(), user);
    for (const auto& request : camera.requests()) {
        // Each request must carry a valid login, with one exception: a GetCapabilities request
        // without the user name may go without.
        if (request["op"].asString() != "GetCapabilities" || request["username"].asString() == user) {
            EXPECT_TRUE(request["auth"].asBool()) << request["op"].asString();
        }
    }
    // Without any logged line the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    // Searches only for the part of the password before its markup characters, which reads the
    // same whether or not the rest was escaped.
    for (const auto& line : lines) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
}

TEST(GetCameraStreamsExport, OneQueryAtATime_ARequestWhileOneRunsIsAnsweredBusyAtOnce) {
    RecordingDelegate& delegate = RecordingDelegate::installed();
    // The delegate is shared and may hold answers from earlier tests, so the counts below are
    // relative to this one.
    const size_t before = delegate.streams().size();
    // The two cameras answer differently, 200 and 401, so each answer shows which query it belongs
    // to.
    OnvifCamera camera({"--answer", "GetProfiles=200:profiles_none.xml"});
    OnvifCamera refusing({"--answer", "GetProfiles=401:-"});
    GetCameraStreams("one", "127.0.0.1", camera.port(), "", "");
    GetCameraStreams("two", "127.0.0.1", refusing.port(), "", "");
    // Read directly after the second call, without waiting. The only new answer must be the busy
    // one for "two", although "one" was asked first.
    auto answers = delegate.streams();
    ASSERT_EQ(answers.size(), before + 1) << "the busy answer comes on the caller's thread";
    // An answer is recorded as id|address|code|json. A busy answer carries no data, hence "null".
    EXPECT_EQ(answers.back(), "two|127.0.0.1|" + std::to_string(kCameraStreamsBusy) + "|null");
    ASSERT_TRUE(eventually([&] { return delegate.streams().size() == before + 2; }, 30));
    EXPECT_EQ(delegate.streams().back(),
              R"(one|127.0.0.1|200|{"Mac":"44:19:B6:0A:1B:2C","Adapter":"eth0","IsDHCP":false,"Streams":null,)"
              R"("FailedReason":""})");
    // The thread lets go of the query just after its answer: asked again until not busy.
    std::string last;
    ASSERT_TRUE(eventually(
        [&] {
            // Counted before each new request, so that the inner wait ends on the answer to this
            // request and not on an older one.
            const size_t seen = delegate.streams().size();
            GetCameraStreams("two", "127.0.0.1", refusing.port(), "", "");
            if (!eventually([&] { return delegate.streams().size() > seen; }, 30)) return false;
            last = delegate.streams().back();
            // The bars on both sides make the whole code field match, so the same digits elsewhere
            // in the answer do not count as busy.
            return last.find("|" + std::to_string(kCameraStreamsBusy) + "|") == std::string::npos;
        },
        10));
    // Once the first query is let go, the same request really reaches the refusing camera: its own
    // 401 and an empty data object take the place of the busy code and "null".
    EXPECT_EQ(last, "two|127.0.0.1|401|" + kNothing);
}

}  // namespace
