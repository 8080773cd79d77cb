/*
 * Runs the Google calls of Tools_UploadFiles against DriveFake, a scripted server reached over
 * HTTPS. A test scripts answers per route, makes the calls, then checks both the returned values
 * and the requests the fake recorded. The GoogleDrive fixture points the settings store at the
 * fake and marks where the test's own requests begin; Answers and DriveCalls build on it to run
 * tables of answers. The last tests cover file names, certificate checks under a host name, and
 * the parsing of connect-to entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/HttpsSetup.h"
#include "core/upload/Tools_UploadFiles.h"
#include "tests/support/DriveFake.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestCertificates.h"

namespace {

// The settings store on a scratch folder, pointed at one fake for the whole suite; each
// test starts with the fake's default answers and reads only its own requests.
class GoogleDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = std::make_unique<DriveFake>(); }
    static void TearDownTestSuite() { fake.reset(); }

    // The old settings instance goes before the path changes and the new one is fetched after it,
    // so no instance spans two folders. The request count is taken last, as the mark from which
    // requests() reads.
    void SetUp() override {
        m_writable = m_scratch.path().string() + "/";
        UserDefault::destroy();
        // The global gets a raw pointer into m_writable, so that string must not be changed or
        // destroyed while the pointer is in place.
        SYSTEM_WRITABLE_PATH = m_writable.data();
        fake->configure(UserDefault::getInstance());
        fake->script("{}");
        m_seen = fake->requests().size();
    }
    // Googletest destroys the fixture after TearDown, and m_writable with it, so the global has to
    // get its former pointer back here.
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // The requests this test made.
    std::vector<MYJson::Value> requests() const {
        // The fake's list covers its whole lifetime: with m_seen at 3 and 5 requests recorded, the
        // last two are returned. The min keeps the start within the list should it ever be shorter
        // than the mark.
        std::vector<MYJson::Value> all = fake->requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }
    std::string clip(const std::string& name, const std::string& bytes) const {
        return m_scratch.write(name, bytes);
    }

    // One static pointer serves GoogleDrive and the suites derived from it. Googletest runs the
    // inherited SetUpTestSuite for each suite, so each gets a DriveFake of its own here, and
    // TearDownTestSuite ends it.
    static std::unique_ptr<DriveFake> fake;
    ScratchDir m_scratch;
    std::string m_writable;
    size_t m_seen = 0;
    // Initialised when the fixture is constructed, which is before SetUp replaces the global, so
    // it holds the earlier pointer.
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
};
std::unique_ptr<DriveFake> GoogleDrive::fake;

TEST_F(GoogleDrive, TokenRefreshPostsTheGrantFormEncoded) {
    // rfind with position 0 can match only at the very start, so a result of 0 means the token
    // begins with "access-"; the rest of it is left open.
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("1//refresh+token&x=y", kTestClientId, kTestClientSecret)
                  .rfind("access-", 0),
              0u);
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"].asString(), "token");
    EXPECT_EQ(sent[0]["content_type"].asString(), "application/x-www-form-urlencoded");
    const MYJson::Value& form = sent[0]["form"];
    EXPECT_EQ(form["client_id"].asString(), kTestClientId);
    EXPECT_EQ(form["client_secret"].asString(), kTestClientSecret);
    EXPECT_EQ(form["refresh_token"].asString(), "1//refresh+token&x=y") << "escaped whole";
    EXPECT_EQ(form["grant_type"].asString(), "refresh_token");
    // The count backs up the check of the refresh token: in a form, a bare & would split off a
    // fifth field x with the value y, and a bare + would be read as a space.
    EXPECT_EQ(form.size(), 4u);
}

TEST_F(GoogleDrive, FolderIsCreatedWithTheFolderTypeUnderTheBearerToken) {
    fake->script(R"({"folder": [{"status": 200, "body": {"id": "folder-xyz"}}]})");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token-1", "videoData"), "folder-xyz");
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"].asString(), "folder");
    EXPECT_EQ(sent[0]["path"].asString(), "/drive/v3/files");
    EXPECT_EQ(sent[0]["authorization"].asString(), "Bearer token-1");
    EXPECT_EQ(sent[0]["metadata"]["name"].asString(), "videoData");
    // Version 3 of the Drive API calls a file's name "name", where version 2 calls it "title". The
    // upload test below expects the version 2 form, with "title" and with parents as objects that
    // hold an id.
    EXPECT_FALSE(sent[0]["metadata"].isMember("title"));
    EXPECT_EQ(sent[0]["metadata"]["mimeType"].asString(), "application/vnd.google-apps.folder");
}

// The length of 16 is given because a string built from the literal alone would end at its leading
// zero byte. With the 300000 letters after it, the clip is 300016 bytes long.
TEST_F(GoogleDrive, UploadCarriesTheBytesTheNameAndTheFolderAsParent) {
    // Zero bytes and what looks like a part boundary travel untouched.
    const std::string bytes = std::string("\0\x01\r\n--velqon_\r\n\xff", 16) + std::string(300000, 'v');
    const std::string path = clip("12_1714572309.fm", bytes);
    fake->script(R"({"upload": [{"status": 200, "body": {"id": "drive-id-7", "title": "12_1714572309.fm"}}]})");
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token-2", path, "folder-abc"), "drive-id-7");

    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    const MYJson::Value& upload = sent[0];
    EXPECT_EQ(upload["route"].asString(), "upload");
    EXPECT_EQ(upload["query"].asString(), "uploadType=multipart");
    EXPECT_EQ(upload["authorization"].asString(), "Bearer token-2");
    EXPECT_EQ(upload["content_type"].asString().rfind("multipart/related; boundary=", 0), 0u);
    EXPECT_EQ(upload["metadata"]["title"].asString(), "12_1714572309.fm");
    ASSERT_EQ(upload["metadata"]["parents"].size(), 1u);
    EXPECT_EQ(upload["metadata"]["parents"][0]["id"].asString(), "folder-abc");
    EXPECT_EQ(upload["media_type"].asString(), "application/octet-stream");
    // The fake reports the media part as base64, since bytes such as 0xff are not valid in JSON
    // text. Decoding it allows a comparison byte for byte.
    EXPECT_EQ(base64Decode(upload["media_b64"].asString()), bytes);
}

TEST_F(GoogleDrive, AFileThatCannotBeReadSendsNothing) {
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", m_scratch / "missing.fm", "folder"), "");
    // A folder is a case apart from a missing file: on POSIX systems it can be opened for reading,
    // and the failure shows only when it is read.
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", m_scratch.path().string(), "folder"), "") << "a folder";
    EXPECT_TRUE(requests().empty());
}

// What each call makes of each kind of answer.
struct AnswerCase {
    // Also the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* answer;  // one scripted answer, as JSON
    const char* token;   // retrieveToken's result
    const char* folder;  // createFolder's result
    const char* upload;  // multipartUpload's result
    // Googletest finds this by argument-dependent lookup and prints the case's name in its
    // messages in place of the raw bytes of the struct.
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class Answers : public GoogleDrive, public ::testing::WithParamInterface<AnswerCase> {};

// The same answer is scripted for all three routes, so the differences between the results come
// from the calls alone. For DroppedConnection the script is {"token": ["drop"], "folder":
// ["drop"], "upload": ["drop"]}.
TEST_P(Answers, EachCallReadsTheAnswerAsItsCallerNeeds) {
    const AnswerCase& c = GetParam();
    const std::string one = std::string("[") + c.answer + "]";
    fake->script(R"({"token": )" + one + R"(, "folder": )" + one + R"(, "upload": )" + one + "}");
    const std::string path = clip("1_1.fm", "bytes");
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("refresh", kTestClientId, kTestClientSecret), c.token);
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), c.folder);
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", path, "folder"), c.upload);
    // One request per call, whatever the answer: a failed call is not repeated, and a dropped
    // connection still counts as a request the fake recorded.
    EXPECT_EQ(requests().size(), 3u);
}

// The HTTP status alone does not produce "401": InvalidClient has status 401 but only a text as
// its error, and all three calls return an empty result. InvalidGrant, with status 400, does give
// "401", but only for the token. A code of 404 is passed on by the upload alone. An error
// outweighs an id that comes with it, as ErrorWithAnId shows, and values of the wrong JSON type
// count as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Answers,
    ::testing::Values(
        AnswerCase{"Ids", R"({"status": 200, "body": {"id": "id-1", "access_token": "tok-1"}})", "tok-1", "id-1",
                   "id-1"},
        AnswerCase{"Error401", R"({"status": 401, "body": {"error": {"code": 401, "message": "Invalid Credentials"}}})",
                   "401", "401", "401"},
        AnswerCase{"Error404", R"({"status": 404, "body": {"error": {"code": 404, "message": "File not found"}}})",
                   "", "", "404"},
        AnswerCase{"InvalidGrant", R"({"status": 400, "body": {"error": "invalid_grant"}})", "401", "", ""},
        AnswerCase{"InvalidClient", R"({"status": 401, "body": {"error": "invalid_client"}})", "", "", ""},
        AnswerCase{"ErrorBody500", R"({"status": 500, "body": {"error": {"code": 500, "message": "Backend"}}})", "",
                   "", ""},
        AnswerCase{"ErrorWithAnId", R"({"status": 403, "body": {"id": "x", "error": {"code": 403}}})", "", "", ""},
        AnswerCase{"NotJson", R"({"status": 502, "body": "bad gateway"})", "", "", ""},
        AnswerCase{"EmptyObject", R"({"status": 200, "body": {}})", "", "", ""},
        AnswerCase{"WrongTypes", R"({"status": 200, "body": {"id": 5, "access_token": ["a"]}})", "", "", ""},
        AnswerCase{"DroppedConnection", R"("drop")", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GoogleDrive, PlainHttpAddressesAreRefusedBeforeAnythingIsSent) {
    const std::string plain = "http://127.0.0.1:" + fake->base().substr(fake->base().rfind(':') + 1);
    UserDefault::getInstance()->setStringForKey("googleTokenUrl", plain + "/token");
    UserDefault::getInstance()->setStringForKey("googleDriveApiAddr", plain);
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("refresh", kTestClientId, kTestClientSecret), "");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), "");
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", clip("1_2.fm", "b"), "folder"), "");
    EXPECT_TRUE(requests().empty());
}

// The certificate is checked during the TLS handshake, before any HTTP request goes out. A failed
// check therefore shows as an empty list at the fake, and the tokens stay on this side.
TEST_F(GoogleDrive, AServerNoAuthorityVouchesForGetsNothing) {
    UserDefault::getInstance()->setStringForKey("googleCaFile", "");
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("refresh", kTestClientId, kTestClientSecret), "");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), "");
    EXPECT_TRUE(requests().empty());
}

// The expected values are macros fixed at compile time, so the test holds for whatever values the
// build was given.
TEST_F(GoogleDrive, SettingsFallBackToTheBuildDefaults) {
    UserDefault* settings = UserDefault::getInstance();
    for (const char* key : {"googleTokenUrl", "googleDriveApiAddr", "googleClientId", "googleClientSecret"})
        settings->setStringForKey(key, "");
    EXPECT_EQ(Tools_UploadFiles::googleTokenUrl(), VELQON_GOOGLE_TOKEN_URL);
    EXPECT_EQ(Tools_UploadFiles::googleDriveAddress(), VELQON_GOOGLE_DRIVE_API_ADDR);
    EXPECT_EQ(Tools_UploadFiles::googleClientId(), VELQON_GOOGLE_CLIENT_ID);
    EXPECT_EQ(Tools_UploadFiles::googleClientSecret(), VELQON_GOOGLE_CLIENT_SECRET);
}

TEST_F(GoogleDrive, NoTokenOrSecretIsEverLogged) {
    LogCapture logs;
    ::testing::internal::CaptureStderr();
    // Each list is used up in order, one answer per call, so the two token calls see a success and
    // then a dropped connection, and the two uploads an error body and then a drop.
    fake->script(R"({"token": [{"status": 200, "body": {"access_token": "fresh-access-token"}}, "drop"],
                     "upload": [{"status": 500, "body": {"error": {"code": 500}}}, "drop"]})");
    const std::string path = clip("1_3.fm", "b");
    Tools_UploadFiles::retrieveToken("secret-refresh-token", kTestClientId, kTestClientSecret);
    Tools_UploadFiles::retrieveToken("secret-refresh-token", kTestClientId, kTestClientSecret);
    Tools_UploadFiles::createFolder("secret-access-token", "videoData");
    Tools_UploadFiles::multipartUpload("secret-access-token", path, "folder");
    Tools_UploadFiles::multipartUpload("secret-access-token", path, "folder");
    fake->script(R"({"about": ["drop"], "delete": ["drop"], "children": ["drop"]})");
    Tools_UploadFiles::getspace("secret-access-token");
    Tools_UploadFiles::deleteFile("secret-access-token", "file");
    Tools_UploadFiles::getFileList("secret-access-token", "folder");
    std::vector<std::string> lines = logs.lines();
    // This also ends the capture, so it has to follow the last call under test.
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    // Proves that the failure path did write something; without it, the search for secrets below
    // could pass on output that was empty.
    EXPECT_NE(standardError.find("curl_easy_perform() failed: "), std::string::npos);
    lines.push_back(standardError);
    for (const std::string& line : lines)
        for (const std::string& secret :
             {std::string("fresh-access-token"), std::string("secret-refresh-token"),
              std::string("secret-access-token"), kTestClientSecret, kTestClientId})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// The calls nothing in the hub makes yet, each against its scripted answers.
struct DriveCallCase {
    const char* name;
    const char* route;
    const char* answer;  // one scripted answer, as JSON
    const char* result;  // the call's result as text
    friend void PrintTo(const DriveCallCase& c, std::ostream* os) { *os << c.name; }
};

class DriveCalls : public GoogleDrive, public ::testing::WithParamInterface<DriveCallCase> {
protected:
    // Turns the differing return types into text so that one table can hold them all. A route
    // other than "about" and "delete" ends in getFileList, which is how "children" gets there.
    static std::string call(const std::string& route) {
        if (route == "about") return std::to_string(Tools_UploadFiles::getspace("token-9"));
        if (route == "delete") return std::to_string(Tools_UploadFiles::deleteFile("token-9", "file-3"));
        return Tools_UploadFiles::getFileList("token-9", "folder-4");
    }
};

// Only the case's own route is scripted, as in {"about": ["drop"]}. The single recorded request
// shows that the call went to that route and was not repeated after a failure.
TEST_P(DriveCalls, ReadTheAnswerAsTheCallPromises) {
    const DriveCallCase& c = GetParam();
    fake->script(std::string(R"({")") + c.route + R"(": [)" + c.answer + "]}");
    EXPECT_EQ(call(c.route), c.result);
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"].asString(), c.route);
    EXPECT_EQ(sent[0]["authorization"].asString(), "Bearer token-9");
}

// The uneven spaces and the order of b before a are deliberate: parsing the list and writing it
// out again would be likely to change them, so equality shows that the text is handed on as
// received. It has to match the escaped text in ListTextUnchanged.
constexpr const char* kListText = R"({"items":[ {"id": "b"}, {"id":"a"} ],"kind":"drive#childList"})";

// Free space is total minus used in whole MiB: (2147483648 - 1073741824) / 1048576 = 1024, while
// 3145727 bytes are one short of 3 MiB and give 2. Its 0 can mean a full drive as well as an
// unusable answer, such as sizes sent as JSON numbers. deleteFile returns 0 for success, the
// error's numeric code if there is one, and -1 otherwise. getFileList passes on "401" but turns a
// 403 and other unusable answers into an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveCalls,
    ::testing::Values(
        DriveCallCase{"SpaceFromDigitTexts", "about", R"({"status": 200, "body": {"quotaBytesTotal": "2147483648",
                      "quotaBytesUsed": "1073741824"}})", "1024"},
        DriveCallCase{"SpaceRemainderDropped", "about", R"({"status": 200, "body": {"quotaBytesTotal": "3145727",
                      "quotaBytesUsed": "0"}})", "2"},
        DriveCallCase{"SpaceWithoutUsed", "about", R"({"status": 200, "body": {"quotaBytesTotal": "2147483648"}})", "0"},
        DriveCallCase{"SpaceOverQuota", "about", R"({"status": 200, "body": {"quotaBytesTotal": "1048576",
                      "quotaBytesUsed": "5242880"}})", "0"},
        DriveCallCase{"SpaceAsNumbers", "about", R"({"status": 200, "body": {"quotaBytesTotal": 2147483648,
                      "quotaBytesUsed": 0}})", "0"},
        DriveCallCase{"SpaceNotDigits", "about", R"({"status": 200, "body": {"quotaBytesTotal": "2G",
                      "quotaBytesUsed": "-1"}})", "0"},
        DriveCallCase{"SpaceArray", "about", R"({"status": 200, "body": ["2147483648", "0"]})", "0"},
        DriveCallCase{"SpaceDropped", "about", R"("drop")", "0"},
        DriveCallCase{"DeleteEmptyAnswer", "delete", R"({"status": 204, "raw": ""})", "0"},
        DriveCallCase{"DeleteObjectWithoutError", "delete", R"({"status": 200, "body": {}})", "0"},
        DriveCallCase{"Delete404", "delete", R"({"status": 404, "body": {"error": {"code": 404, "message": "File not found"}}})",
                      "404"},
        DriveCallCase{"DeleteErrorArray", "delete", R"({"status": 200, "body": {"error": []}})", "-1"},
        DriveCallCase{"DeleteErrorCodeText", "delete", R"({"status": 200, "body": {"error": {"code": "404"}}})", "-1"},
        DriveCallCase{"DeleteArrayAnswer", "delete", R"({"status": 200, "body": [1]})", "-1"},
        DriveCallCase{"DeleteNotJson", "delete", R"({"status": 502, "raw": "<html>bad gateway</html>"})", "-1"},
        DriveCallCase{"DeleteDropped", "delete", R"("drop")", "-1"},
        DriveCallCase{"ListTextUnchanged", "children", R"({"status": 200, "raw": "{\"items\":[ {\"id\": \"b\"}, {\"id\":\"a\"} ],\"kind\":\"drive#childList\"}"})",
                      kListText},
        DriveCallCase{"List401", "children", R"({"status": 401, "body": {"error": {"code": 401}}})", "401"},
        DriveCallCase{"List403", "children", R"({"status": 403, "body": {"error": {"code": 403}}})", ""},
        DriveCallCase{"ListErrorArray", "children", R"({"status": 200, "body": {"error": []}})", ""},
        DriveCallCase{"ListArray", "children", R"({"status": 200, "body": [{"id": "a"}]})", ""},
        DriveCallCase{"ListNotJson", "children", R"({"status": 200, "raw": "items"})", ""},
        DriveCallCase{"ListDropped", "children", R"("drop")", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The return values are ignored here; only the recorded addresses count, in the order of the
// calls. Deleting uses version 3 of the API, listing and the space query version 2.
TEST_F(GoogleDrive, CallsUseTheirPathsAndKeepIdsInTheirSegment) {
    Tools_UploadFiles::deleteFile("t", "file-3");
    Tools_UploadFiles::deleteFile("t", "../x?y");
    Tools_UploadFiles::getFileList("t", "folder-4");
    Tools_UploadFiles::getspace("t");
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["path"].asString(), "/drive/v3/files/file-3");
    // With / and ? percent-encoded, the id can neither climb to another path nor start a query.
    EXPECT_EQ(sent[1]["path"].asString(), "/drive/v3/files/..%2Fx%3Fy");
    EXPECT_EQ(sent[2]["path"].asString(), "/drive/v2/files/folder-4/children?orderBy=createdDate&maxResults=20");
    EXPECT_EQ(sent[3]["path"].asString(), "/drive/v2/about");
}

struct FileNameCase {
    const char* path;
    const char* name;
};

// A path without a slash is its own name, and one that ends in a slash has none.
TEST(GoogleDriveFileName, IsWhatFollowsTheLastSlash) {
    for (const FileNameCase& c : {FileNameCase{"a", "a"}, FileNameCase{"x/y", "y"}, FileNameCase{"x/", ""},
                                  FileNameCase{"/a/b/12_1.fm", "12_1.fm"}, FileNameCase{"", ""}})
        EXPECT_EQ(Tools_UploadFiles::getFileNameFromPath(c.path), c.name) << c.path;
}

// A host name the tests own, sent to the fake's loopback port by the connect-to setting:
// the certificate is checked against that name and the Host header keeps it.
TEST_F(GoogleDrive, ConnectToReachesTheFakeUnderAHostName) {
    UserDefault* settings = UserDefault::getInstance();
    settings->setStringForKey("googleDriveApiAddr", "https://" + kDriveTestHost);
    // The address set above names no port, so HTTPS uses 443, and that is the port the entry has
    // to match. The last field is the port the fake really listens on.
    settings->setStringForKey("httpsConnectTo", kDriveTestHost + ":443:" + std::to_string(fake->port()));
    fake->script(R"({"folder": [{"status": 200, "body": {"id": "named-folder"}}]})");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), "named-folder");
    std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["host"].asString(), kDriveTestHost);

    // A separate set of certificates, whose authority did not sign the fake's. Host name and
    // redirection stay as they were, so the authority is the only thing that differs from the call
    // that succeeded.
    TestCertificates stranger;
    settings->setStringForKey("googleCaFile", stranger.caFile());
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), "");
    EXPECT_EQ(Tools_UploadFiles::getspace("token"), 0);
    EXPECT_EQ(Tools_UploadFiles::deleteFile("token", "f"), -1);
    // The one request is the createFolder call from before the change of authority.
    EXPECT_EQ(requests().size(), 1u) << "nothing reaches a server no authority vouches for";
}

TEST(HttpsConnectTo, EntriesOnlyEverTargetLoopback) {
    EXPECT_EQ(HttpsSetup::connectToEntries(""), std::vector<std::string>{});
    EXPECT_EQ(HttpsSetup::connectToEntries("a.velqon.test:443:4000,:443:4001"),
              (std::vector<std::string>{"a.velqon.test:443:127.0.0.1:4000", ":443:127.0.0.1:4001"}));
    // In turn: no target port, a target address of its own, port 0, a port above 65535, a space in
    // the host, a port with a letter in it, and nothing but separators. Each yields no entry at
    // all, not a repaired one.
    for (const char* bad : {"a:443", "a:443:10.0.0.1:80", "a:0:80", "a:443:70000", "a b:443:80", "a:443:8x", ",,"})
        EXPECT_EQ(HttpsSetup::connectToEntries(bad), std::vector<std::string>{}) << bad;
}

}  // namespace
