// The core start's own steps on a scratch writable folder whose path holds a space: the
// serial number, the first-run steps and the unfinished-recording cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/UserDefault.h"
#include "core/hub/MainEntry.h"
#include "tests/core/account/AccountFixture.h"

namespace {

class CoreStart : public AccountOnDisk {
protected:
    std::vector<std::string> reported;
    std::string settle() {
        return settleSerialNumber(*store(), [this](const std::string& serial) { reported.push_back(serial); });
    }
};

TEST_F(CoreStart, NewSerialNumberIsSavedAtOnceAndReportedOnce) {
    const std::string serial = settle();
    EXPECT_TRUE(std::regex_match(serial, std::regex(std::string(HUB_DEVICE_TYPE) +
                                                    "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << serial;
    EXPECT_EQ(reported, std::vector<std::string>{serial});
    EXPECT_EQ(savedStore()["uuid"].asString(), serial) << "saved before anything else can fail";
    EXPECT_EQ(settle(), serial);
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(CoreStart, StoredSerialOfSixKeptFiveReplaced) {
    store()->setStringForKey("uuid", "abcdef");
    EXPECT_EQ(settle(), "abcdef");
    EXPECT_TRUE(reported.empty());
    store()->setStringForKey("uuid", "abcde");
    EXPECT_NE(settle(), "abcde");
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(CoreStart, ReportBody) {
    const MYJson::Value report = jsonFromString(newHubReport("H05-x"));
    EXPECT_EQ(report["addr_id"].asInt(), 0);
    EXPECT_EQ(report["error_type"].asString(), "new_hub_created");
    EXPECT_EQ(report["info"]["camera_id"].asInt(), 0);
    EXPECT_EQ(report["info"]["SerialNumber"].asString(), "H05-x");
    EXPECT_EQ(report["info"]["version"].asString(), CAMERA_VERSION);
}

struct FlagCase {
    const char* name;
    bool updateFirmware;
    bool rebootNoSound;
    bool firstRun;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
class FirstRunFlag : public AccountOnDisk, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FirstRunFlag, LastRuleWins) {
    FreshAccount account;
    store()->setBoolForKey("update_firmware", GetParam().updateFirmware);
    store()->setBoolForKey("rebootNoSound", GetParam().rebootNoSound);
    adjustFirstRun(*store(), account);
    EXPECT_EQ(account.getFirstRun(), GetParam().firstRun);
}

INSTANTIATE_TEST_SUITE_P(Settings, FirstRunFlag,
                         ::testing::Values(FlagCase{"Neither", false, false, true},
                                           FlagCase{"UpdateFirmware", true, false, true},
                                           FlagCase{"RebootNoSound", false, true, false},
                                           FlagCase{"Both", true, true, false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(CoreStart, FirstRunMakesFoldersAndKeysOnce) {
    FreshAccount account;
    account.setFirstRun(false);
    ASSERT_TRUE(runFirstRunSteps(*store(), account, m_writable));
    for (const char* folder : {"Key", "cache"}) {
        struct stat st {};
        ASSERT_EQ(stat((m_writable + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(exists("Key/privateKey.pem"));
    EXPECT_TRUE(exists("Key/publiceKey.pem"));
    EXPECT_TRUE(account.getFirstRun());
    EXPECT_TRUE(savedStore()["isNoFirstRun"].asBool());

    // A later start keeps the pair.
    std::ifstream in(m_writable + "Key/privateKey.pem");
    const std::string key((std::istreambuf_iterator<char>(in)), {});
    account.setFirstRun(false);
    ASSERT_TRUE(runFirstRunSteps(*store(), account, m_writable));
    std::ifstream again(m_writable + "Key/privateKey.pem");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), key);
    EXPECT_FALSE(account.getFirstRun());
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
std::string contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? part : text;
}

// The pair as the openssl tool reads it: PKCS#1 private key, SubjectPublicKeyInfo public
// key, 1024 bits, e 65537, and the public key is the private key's.
TEST_F(CoreStart, FirstRunKeyPairIsWhatTheOpensslToolReads) {
    FreshAccount account;
    ASSERT_TRUE(runFirstRunSteps(*store(), account, m_writable));
    const std::string privateKey = m_writable + "Key/privateKey.pem";
    const std::string publicKey = m_writable + "Key/publiceKey.pem";
    EXPECT_EQ(firstLine(privateKey), "-----BEGIN RSA PRIVATE KEY-----");
    EXPECT_EQ(firstLine(publicKey), "-----BEGIN PUBLIC KEY-----");

    const std::string priv = Pel::runProgram({"openssl", "rsa", "-in", privateKey, "-noout", "-text"});
    ASSERT_FALSE(priv.empty()) << "openssl cannot read the private key";
    EXPECT_EQ(contains(priv, "Private-Key: (1024 bit"), "Private-Key: (1024 bit");
    EXPECT_EQ(contains(priv, "publicExponent: 65537 (0x10001)"), "publicExponent: 65537 (0x10001)");

    const std::string pub = Pel::runProgram({"openssl", "pkey", "-pubin", "-in", publicKey, "-noout", "-text"});
    ASSERT_FALSE(pub.empty()) << "openssl cannot read the public key";
    EXPECT_EQ(contains(pub, "Public-Key: (1024 bit)"), "Public-Key: (1024 bit)");
    EXPECT_EQ(contains(pub, "Exponent: 65537 (0x10001)"), "Exponent: 65537 (0x10001)");

    std::ifstream in(publicKey);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Pel::runProgram({"openssl", "rsa", "-in", privateKey, "-pubout"}), saved);
}

TEST_F(CoreStart, MissingKeyFileIsRemadeInTheSameStart) {
    FreshAccount account;
    ASSERT_TRUE(runFirstRunSteps(*store(), account, m_writable));
    std::filesystem::remove(m_writable + "Key/publiceKey.pem");
    account.setFirstRun(false);
    ASSERT_TRUE(runFirstRunSteps(*store(), account, m_writable));
    EXPECT_TRUE(exists("Key/publiceKey.pem"));
    EXPECT_TRUE(account.getFirstRun());
    EXPECT_TRUE(savedStore()["isNoFirstRun"].asBool());
}

TEST_F(CoreStart, RecordingCacheKeepsOnlyItsSubFolder) {
    const std::string cache = m_writable + "local_storage/cache/";
    emptyRecordingCache(cache);  // missing: nothing to do
    std::filesystem::create_directories(cache + "keep");
    std::ofstream(cache + "keep/inner.mp4") << "x";
    std::ofstream(cache + "a.mp4") << "x";
    std::ofstream(cache + "b name.tmp") << "x";
    emptyRecordingCache(cache);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache))
        left.push_back(std::filesystem::relative(entry.path(), cache).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep", "keep/inner.mp4"}));
}

}  // namespace
