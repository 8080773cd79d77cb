#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/Tools_UploadFiles.h"
#include "tests/support/DriveFake.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"

namespace {

// The settings store on a scratch folder, pointed at one fake for the whole suite; each
// test starts with the fake's default answers and reads only its own requests.
class GoogleDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = std::make_unique<DriveFake>(); }
    static void TearDownTestSuite() { fake.reset(); }

    void SetUp() override {
        m_writable = m_scratch.path().string() + "/";
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        fake->configure(UserDefault::getInstance());
        fake->script("{}");
        m_seen = fake->requests().size();
    }
    void TearDown() override {
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // The requests this test made.
    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = fake->requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }
    std::string clip(const std::string& name, const std::string& bytes) const {
        return m_scratch.write(name, bytes);
    }

    static std::unique_ptr<DriveFake> fake;
    ScratchDir m_scratch;
    std::string m_writable;
    size_t m_seen = 0;
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
};
std::unique_ptr<DriveFake> GoogleDrive::fake;

TEST_F(GoogleDrive, TokenRefreshPostsTheGrantFormEncoded) {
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
    EXPECT_EQ(form.size(), 4u);
}

TEST_F(GoogleDrive, FolderIsCreatedWithTheFolderTypeUnderTheBearerToken) {
    fake->script(R"({"folder": [{"status": 200, "body": {"id": "folder-xyz"}}]})");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token-1", "videoData"), "folder-xyz");
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"].asString(), "folder");
    EXPECT_EQ(sent[0]["authorization"].asString(), "Bearer token-1");
    EXPECT_EQ(sent[0]["metadata"]["title"].asString(), "videoData");
    EXPECT_EQ(sent[0]["metadata"]["mimeType"].asString(), "application/vnd.google-apps.folder");
}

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
    EXPECT_EQ(base64Decode(upload["media_b64"].asString()), bytes);
}

TEST_F(GoogleDrive, AFileThatCannotBeReadSendsNothing) {
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", m_scratch / "missing.fm", "folder"), "");
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", m_scratch.path().string(), "folder"), "") << "a folder";
    EXPECT_TRUE(requests().empty());
}

// What each call makes of each kind of answer.
struct AnswerCase {
    const char* name;
    const char* answer;  // one scripted answer, as JSON
    const char* token;   // retrieveToken's result
    const char* folder;  // createFolder's result
    const char* upload;  // multipartUpload's result
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class Answers : public GoogleDrive, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, EachCallReadsTheAnswerAsItsCallerNeeds) {
    const AnswerCase& c = GetParam();
    const std::string one = std::string("[") + c.answer + "]";
    fake->script(R"({"token": )" + one + R"(, "folder": )" + one + R"(, "upload": )" + one + "}");
    const std::string path = clip("1_1.fm", "bytes");
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("refresh", kTestClientId, kTestClientSecret), c.token);
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), c.folder);
    EXPECT_EQ(Tools_UploadFiles::multipartUpload("token", path, "folder"), c.upload);
    EXPECT_EQ(requests().size(), 3u);
}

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

TEST_F(GoogleDrive, AServerNoAuthorityVouchesForGetsNothing) {
    UserDefault::getInstance()->setStringForKey("googleCaFile", "");
    EXPECT_EQ(Tools_UploadFiles::retrieveToken("refresh", kTestClientId, kTestClientSecret), "");
    EXPECT_EQ(Tools_UploadFiles::createFolder("token", "videoData"), "");
    EXPECT_TRUE(requests().empty());
}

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
    fake->script(R"({"token": [{"status": 200, "body": {"access_token": "fresh-access-token"}}, "drop"],
                     "upload": [{"status": 500, "body": {"error": {"code": 500}}}, "drop"]})");
    const std::string path = clip("1_3.fm", "b");
    Tools_UploadFiles::retrieveToken("secret-refresh-token", kTestClientId, kTestClientSecret);
    Tools_UploadFiles::retrieveToken("secret-refresh-token", kTestClientId, kTestClientSecret);
    Tools_UploadFiles::createFolder("secret-access-token", "videoData");
    Tools_UploadFiles::multipartUpload("secret-access-token", path, "folder");
    Tools_UploadFiles::multipartUpload("secret-access-token", path, "folder");
    for (const std::string& line : logs.lines())
        for (const std::string& secret :
             {std::string("fresh-access-token"), std::string("secret-refresh-token"),
              std::string("secret-access-token"), kTestClientSecret, kTestClientId})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
