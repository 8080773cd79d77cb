// The e-mail and token login replies: the camera key in its user and hub forms, the
// escrow, the link-account result, the relogin branches and the server moves.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/security/AesCipher.h"
#include "core/foundation/Md5.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {
// SetUp signs in with this code and userForm() seals with it by default, so the two must agree for
// a user form to open.
constexpr char kAuthCode[] = "481516";
constexpr char kFailed[] = "Link account failed, please check your account details";

// Counts the camera key's writes, so a test sees a key that was not written again.
class KeyCountingAccount final : public AccountData {
public:
    // Public and writable, so a test can set its own key first and then zero the count before the
    // reply it wants to measure.
    int keyWrites = 0;
    void setCameraKey(const std::string& key) override {
        // Counts every call, including one with an unchanged key, and then stores the key as usual
        // so the session behaves normally.
        ++keyWrites;
        AccountData::setCameraKey(key);
    }
};

// The key text of 16 key bytes: their hex and its MD5.
std::string keyTextOf(const std::string& key) {
    const std::string hex = KZBUtils::aToHexString(key);
    // Gives 64 characters for 16 bytes: 32 hex digits and the 32-digit MD5 of that hex text, not
    // of the raw bytes. A key text is intact when its second half matches the first.
    return hex + md5(hex);
}
std::string userForm(const std::string& text, const std::string& authCode = kAuthCode) {
    // The AES key is the hex MD5 of the auth code, so only someone holding the code can open the
    // form; the result is hex so that it fits in JSON.
    return KZBUtils::aToHexString(EncodeAES(md5(authCode), text, true));
}
std::string hubForm(const std::string& text) {
    // Reads the hub's public key at the moment of the call, so a test that deletes the key file
    // has to use replies without a hub form afterwards.
    return KZBUtils::aToHexString(EncodeRSAData(loadHubPublicKey(), text, kRsaBlockBytes));
}
std::string upper(std::string text) {
    // The cast to unsigned char comes first because std::toupper is undefined for negative char
    // values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The length is given because the key ends in a zero byte; built from the bare literal, the string
// would stop there and hold 15 bytes.
const std::string kKey = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x00", 16);
const std::string kOtherKey(16, '\x7f');

class LoginReplies : public RecordedSignInTest<KeyCountingAccount> {
protected:
    // Leaves the session as if the e-mail login had been sent: credentials and auth code pending,
    // step 11 waiting for the reply. The records are cleared last, so the tests count only what
    // the reply causes.
    void SetUp() override {
        RecordedSignInTest::SetUp();
        m_account->setSerialNumber("V10-0001-TEST");
        m_account->setAddrId(100001);
        m_account->accountLogin("owner@example.test", "pw", kAuthCode);
        m_account->setLoginStep(11);
        m_port.calls.clear();
        m_port.disconnects = 0;
    }

public:
    // A successful login reply with the key in `authInfo` (hub form) or `userInfo`.
    static MYJson::Value reply(const std::string& userKey, const MYJson::Value& authInfo, const char* role = "admin") {
        // A null authInfo stands for a reply without a hub form, which is different from one whose
        // auth_key is empty. Public and static, so the tables outside the class can call it too.
        MYJson::Value r(MYJson::objectValue);
        r["status"] = 1;
        r["token"] = "00112233445566778899aabbccddeeff";
        r["userId"] = 4242;
        r["userInfo"]["auth_key"] = userKey;
        r["userInfo"]["role"] = role;
        r["authInfo"] = authInfo;
        r["modeInfo"]["hubInfo"]["id"] = 6001;
        r["modeInfo"]["cameraInfo"]["id"] = 5001;
        return r;
    }
    static MYJson::Value hubAuth(const std::string& form) {
        MYJson::Value a(MYJson::objectValue);
        a["auth_key"] = form;
        return a;
    }

protected:
    // The first "frame N" / named call positions, to check the order of what went out.
    std::vector<std::string> outgoing() const {
        std::vector<std::string> out;
        for (const std::string& c : m_port.calls) {
            // Frames are recorded under their decimal number, so 0x1E appears as "frame 30", 0x0E
            // as "frame 14" and 0x90 as "frame 144". Other calls are left out, and the order is
            // kept.
            if (c.rfind("frame ", 0) == 0 || c == "LOGIN_INFO" || c == "LINK_ACCOUNT") out.push_back(c);
        }
        return out;
    }
    // Makes the machine's first-connection report due, as the first connected tick does.
    void firstConnect() {
        m_port.currentPort = 18005;
        // Step 12 is needed only for the one connected tick, so the earlier step is put back. The
        // records are cleared afterwards so that what the tick sent is not mistaken for an effect
        // of the reply under test.
        const int32_t step = m_account->getLoginStep();
        m_account->setLoginStep(12);
        machine().updateConnected(0.1f);
        m_account->setLoginStep(step);
        m_port.calls.clear();
        m_port.frames.clear();
    }
};

// ---- The e-mail login reply ----

struct UserLoginCase {
    const char* name;
    // A function and not a string, so that a form is sealed while its test runs, once the fixture
    // is set up, and not during static initialisation.
    std::function<std::string()> payload;
    int32_t step;        // the step afterwards (11: unchanged)
    bool logout;         // a 0x1D "{}" frame went out
    bool reset;          // the account was dropped (address id gone)
};

void PrintTo(const UserLoginCase& c, std::ostream* os) { *os << c.name; }

class UserLoginFailures : public LoginReplies, public testing::WithParamInterface<UserLoginCase> {};

TEST_P(UserLoginFailures, ReportTheFailureAndKeepTheCredentials) {
    const UserLoginCase& c = GetParam();
    machine().onUserLoginReply(c.payload());
    EXPECT_EQ(m_account->getLoginStep(), c.step);
    // An ASSERT, since back() on an empty list is undefined.
    ASSERT_FALSE(m_port.loginResults.empty());
    EXPECT_EQ(m_port.loginResults.back(), (std::pair<int32_t, std::string>{0, kFailed}));
    const auto logouts = m_port.framesOf(0x1D);
    ASSERT_EQ(logouts.size(), c.logout ? 1u : 0u);
    if (c.logout) {
        EXPECT_EQ(logouts[0].payload, "{}");
        EXPECT_EQ(logouts[0].mode, 253);
    }
    // Compares two truth values: the address id, 100001 from SetUp, must be 0 exactly in the rows
    // that expect a reset.
    EXPECT_EQ(m_account->getAddrId() == 0, c.reset);
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
    // A failed login keeps the e-mail and password unless the account was dropped, so they are
    // checked only in the other rows.
    if (!c.reset) {
        EXPECT_EQ(m_account->getEmail(), "owner@example.test");
        EXPECT_EQ(m_account->getPassword(), "pw");
    }
    EXPECT_EQ(m_port.count("LOGIN_INFO"), 0u);
}

// Must stay below kKey: namespace-scope objects of one file are initialised in the order they are
// written, and this one reads kKey.
const std::string kIntact = keyTextOf(kKey);

// The rows fall into three groups. A reply that is not a success sets step -1; a key that is
// missing or cannot be used leaves step 11; a hub form that opens but fails its digest drops the
// account and gives step 0. Without a key the role matters: a viewer is logged out with a 0x1D
// frame, an admin is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserLoginFailures,
    testing::Values(
        UserLoginCase{"NotJson", [] { return std::string("<html>"); }, -1, false, false},
        UserLoginCase{"Refused", [] { return std::string("{\"status\":0}"); }, -1, false, false},
        UserLoginCase{"NoKeyViewer", [] { return jsonToString(LoginReplies::reply("", MYJson::Value(), "viewer")); },
                      11, true, false},
        UserLoginCase{"NoKeyAdmin", [] { return jsonToString(LoginReplies::reply("", MYJson::Value())); }, 11, false,
                      false},
        UserLoginCase{"UserForm63", [] { return jsonToString(LoginReplies::reply(userForm(kIntact.substr(0, 63)), {})); },
                      11, false, false},
        UserLoginCase{"UserForm65", [] { return jsonToString(LoginReplies::reply(userForm(kIntact + "0"), {})); }, 11,
                      false, false},
        UserLoginCase{"UserFormUpperCaseDigest",
                      [] {
                          // Only the digest half is changed to upper case. It is the same number
                          // in hex, but the comparison is by text, so the key is refused.
                          return jsonToString(
                              LoginReplies::reply(userForm(kIntact.substr(0, 32) + upper(kIntact.substr(32))), {}));
                      },
                      11, false, false},
        UserLoginCase{"WrongAuthCode",
                      [] { return jsonToString(LoginReplies::reply(userForm(kIntact, "000000"), {})); }, 11, false,
                      false},
        UserLoginCase{"HubFormUnreadable",
                      [] { return jsonToString(LoginReplies::reply("", LoginReplies::hubAuth("00ff"))); }, 11, false,
                      false},
        UserLoginCase{"HubFormNotIntact",
                      [] {
                          // Replacing the last character with "x" keeps the length at 64 while
                          // making the digest wrong for certain, since "x" is not a hex digit. The
                          // form still opens, so the failure lies in the digest and not in the
                          // decryption.
                          return jsonToString(LoginReplies::reply(
                              "", LoginReplies::hubAuth(hubForm(kIntact.substr(0, 63) + "x"))));
                      },
                      0, false, true}),
    [](const testing::TestParamInfo<UserLoginCase>& info) { return std::string(info.param.name); });

TEST_F(LoginReplies, UserFormSignsInEscrowsAndClearsTheCredentials) {
    machine().onUserLoginReply(jsonToString(reply(userForm(kIntact), MYJson::Value())));
    EXPECT_EQ(m_account->getCameraKey(), kKey);
    EXPECT_EQ(m_account->getLoginStep(), 13);
    // The escrow, then the login information, then the link-account result.
    std::vector<std::string> order;
    for (const std::string& c : outgoing()) {
        // The user form came without a hub form, so the hub seals the key itself and sends it as
        // frame 30 before it reports success. Frames of other kinds are skipped, as their place is
        // not part of this rule.
        if (c == "frame 30" || c == "LOGIN_INFO" || c == "LINK_ACCOUNT") order.push_back(c);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"frame 30", "LOGIN_INFO", "LINK_ACCOUNT"}));
    EXPECT_EQ(m_port.loginResults.back(), (std::pair<int32_t, std::string>{1, "OK"}));
    EXPECT_EQ(m_account->getEmail(), "");
    EXPECT_EQ(m_account->getPassword(), "");
    // The escrowed hub form opens with the hub's private key to the same key text.
    const SentFrame escrow = m_port.framesOf(0x1E).at(0);
    EXPECT_EQ(escrow.mode, 254);
    EXPECT_EQ(escrow.json()["userId"].asInt(), 4242);
    const std::string opened = DecodeRSAData(loadHubPrivateKey(),
                                             KZBUtils::HexStringtoString(escrow.json()["deviceKey"].asString()), 128);
    // The opened block is longer than the text, so only its first 64 characters are compared.
    EXPECT_EQ(opened.substr(0, 64), kIntact);
    // The auth code went with the success: a second reply cannot open the user form.
    m_port.loginResults.clear();
    // The success moved the step to 13, so it is put back to 11 to make the second reply arrive in
    // the same state as the first; the missing auth code is then what makes it fail.
    m_account->setLoginStep(11);
    machine().onUserLoginReply(jsonToString(reply(userForm(kIntact), MYJson::Value())));
    EXPECT_EQ(m_port.loginResults.back().first, 0);
}

TEST_F(LoginReplies, HubFormSignsInWithoutEscrow) {
    // The opened block is the key text followed by 64 zero bytes; only the text counts.
    machine().onUserLoginReply(jsonToString(reply("", hubAuth(hubForm(kIntact)))));
    // The key's last byte is zero, so this also shows that the zero bytes after the text do not
    // get mixed up with the key.
    EXPECT_EQ(m_account->getCameraKey(), kKey);
    EXPECT_EQ(m_account->getLoginStep(), 13);
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
    EXPECT_EQ(m_port.loginResults.back().first, 1);
}

TEST_F(LoginReplies, SealingFailureKeepsTheNewKeyButFails) {
    // Sealing needs the public key, while opening the user form needs only the auth code. The
    // camera key is therefore already stored when the escrow fails, and the login ends as a
    // failure with no 0x1E frame.
    std::filesystem::remove(hubPublicKeyPath());
    machine().onUserLoginReply(jsonToString(reply(userForm(kIntact), MYJson::Value())));
    EXPECT_EQ(m_account->getCameraKey(), kKey);
    EXPECT_EQ(m_account->getLoginStep(), 11);
    EXPECT_EQ(m_port.loginResults.back().first, 0);
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
}

// ---- The token login reply ----

TEST_F(LoginReplies, ReloginWithTheSameKeyDoesNotWriteItAgain) {
    m_account->setCameraKey(kKey);
    // The line above counted as a write, so the counter is zeroed before the reply is handled.
    m_account->keyWrites = 0;
    machine().onUserReloginReply(jsonToString(reply("", hubAuth(hubForm(kIntact)))));
    EXPECT_EQ(m_account->keyWrites, 0);
    EXPECT_EQ(m_account->getLoginStep(), 12);
    EXPECT_TRUE(m_account->getIsLogin());
    EXPECT_EQ(m_port.controllersCreated, 1);

    // With another key stored, the same reply has to write exactly once and leave the reply's key
    // in place.
    m_account->setCameraKey(kOtherKey);
    m_account->keyWrites = 0;
    machine().onUserReloginReply(jsonToString(reply("", hubAuth(hubForm(kIntact)))));
    EXPECT_EQ(m_account->keyWrites, 1);
    EXPECT_EQ(m_account->getCameraKey(), kKey);
    // The controller exists now: no second one.
    EXPECT_EQ(m_port.controllersCreated, 1);
}

TEST_F(LoginReplies, ReloginWithoutHubFormEscrowsInOrderAndReportsTheFirstConnectionOnce) {
    m_port.zwave = true;
    // The reply carries no key, so the hub escrows the one it already has; without this line the
    // login would be refused for want of a key.
    m_account->setCameraKey(kKey);
    // The report is due only after a connected tick, and it is used up by the first success, which
    // the second half of the test relies on.
    firstConnect();
    machine().onUserReloginReply(jsonToString(reply("", MYJson::Value())));
    EXPECT_EQ(m_account->getLoginStep(), 12);
    std::vector<std::string> order;
    for (const std::string& c : outgoing()) {
        if (c == "frame 144" || c == "LOGIN_INFO" || c == "frame 30" || c == "frame 14") order.push_back(c);
    }
    // The login information goes out before the escrow here, the reverse of the e-mail login, and
    // the first-connection report is last.
    EXPECT_EQ(order, (std::vector<std::string>{"frame 144", "LOGIN_INFO", "frame 30", "frame 14"}));
    const MYJson::Value report = m_port.framesOf(0x0E).at(0).json();
    EXPECT_EQ(report[0]["error_type"].asString(), "FirstConnectService");
    EXPECT_TRUE(report[0]["info"]["FirstRun"].asBool());
    EXPECT_EQ(m_port.count("repeat beep.aac"), 1u);
    EXPECT_EQ(m_port.count("stopQR"), 1u);

    // A second success in the same run: no report, no beep.
    m_port.calls.clear();
    m_port.frames.clear();
    machine().onUserReloginReply(jsonToString(reply("", MYJson::Value())));
    EXPECT_TRUE(m_port.framesOf(0x0E).empty());
    EXPECT_EQ(m_port.count("repeat beep.aac"), 0u);
}

// A fresh process never got the key: escrowing it would replace the cloud's copy with
// the key of an empty text.
TEST_F(LoginReplies, WithoutAKeyNothingIsEscrowedAndTheHubDoesNotSignIn) {
    // An empty key would still seal without error, so the check has to come before the sealing.
    // The step stays 11, the reason is reported, and a direct authkeySave() refuses as well.
    m_account->setCameraKey("");
    machine().onUserReloginReply(jsonToString(reply("", MYJson::Value())));
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
    EXPECT_EQ(m_account->getLoginStep(), 11);
    EXPECT_EQ(m_port.framesOf(0x0E).at(0).json()[0]["error_type"].asString(),
              "AuthKey Error: no camera key, link the hub again");
    EXPECT_EQ(m_port.controllersCreated, 0);
    EXPECT_FALSE(machine().authkeySave());
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
}

TEST_F(LoginReplies, FirstRunOffSkipsTheCameraRestartButStillReports) {
    // Set before firstConnect(), so the whole first connection runs with the flag off: the report
    // is still sent once, but there is no beep and the QR scanner is not stopped.
    m_account->setFirstRun(false);
    firstConnect();
    machine().onUserReloginReply(jsonToString(reply("", hubAuth(hubForm(kIntact)))));
    EXPECT_EQ(m_port.framesOf(0x0E).size(), 1u);
    EXPECT_EQ(m_port.count("repeat beep.aac"), 0u);
    EXPECT_EQ(m_port.count("stopQR"), 0u);
}

TEST_F(LoginReplies, ReloginFailuresReportAndLeaveTheStep) {
    struct Case {
        const char* name;
        std::function<MYJson::Value()> reply;
        const char* report;
    };
    // Each row fails one check further on than the one before: the shape of modeInfo, an empty hub
    // form, a form that cannot be opened, and a text whose digest does not match. The report's
    // error_type tells which one stopped the reply.
    const Case cases[] = {
        {"hub info an array",
         [] {
             MYJson::Value r = LoginReplies::reply("", MYJson::Value());
             r["modeInfo"]["hubInfo"] = MYJson::Value(MYJson::arrayValue);
             return r;
         },
         "modeInfo error"},
        {"empty hub form", [] { return LoginReplies::reply("", LoginReplies::hubAuth("")); },
         "Auth Code Error: userKey error"},
        {"unreadable hub form", [] { return LoginReplies::reply("", LoginReplies::hubAuth("abcd")); },
         "Auth Code Error: privateKey.pem error"},
        {"not intact",
         [] { return LoginReplies::reply("", LoginReplies::hubAuth(hubForm(kIntact.substr(0, 63) + "x"))); },
         "Auth Code Error: md5 error"},
    };
    FakeClock clock;  // the "modeInfo error" pause takes no time
    for (const Case& c : cases) {
        // Frames, calls and the step are reset for each row because all of them share one session,
        // and exactly one report is expected per row.
        m_port.frames.clear();
        m_port.calls.clear();
        m_account->setLoginStep(11);
        machine().onUserReloginReply(jsonToString(c.reply()));
        EXPECT_EQ(m_account->getLoginStep(), 11) << c.name;
        const auto reports = m_port.framesOf(0x0E);
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].json()[0]["error_type"].asString(), c.report);
        EXPECT_EQ(m_port.controllersCreated, 0) << c.name;
    }
    // Proves that the pause went through the fake clock and was not simply skipped.
    EXPECT_GE(clock.sleeps(), 1);
    // The settings of a reply past the "modeInfo" test are kept even though it failed.
    EXPECT_EQ(m_account->getUserId(), 4242);
}

TEST_F(LoginReplies, MissingPublicKeyIsReportedAfterTheSettingsAreStored) {
    std::filesystem::remove(hubPublicKeyPath());
    machine().onUserReloginReply(jsonToString(reply("", MYJson::Value())));
    EXPECT_EQ(m_port.framesOf(0x0E).at(0).json()[0]["error_type"].asString(), "publice key Error");
    // The login information was already sent when the missing key file was noticed, so the failure
    // leaves the step at 11 but does not undo what came before.
    EXPECT_EQ(m_port.count("LOGIN_INFO"), 1u);
    EXPECT_EQ(m_account->getLoginStep(), 11);
}

TEST_F(LoginReplies, RefusedReloginFollowsTheServerOrDropsTheAccount) {
    // Not JSON: status 0 without a server or a code: nothing changes.
    machine().onUserReloginReply("not json");
    EXPECT_EQ(m_account->getLoginStep(), 11);
    EXPECT_EQ(m_port.disconnects, 0);

    // Code 101 changes nothing either.
    machine().onUserReloginReply("{\"status\":0,\"code\":101}");
    EXPECT_EQ(m_account->getLoginStep(), 11);
    EXPECT_NE(m_account->getAddrId(), 0u);

    // Another app server; the port keeps its low 16 bits.
    machine().onUserReloginReply("{\"status\":0,\"server_ip\":\"10.1.2.3\",\"server_port\":70000}");
    EXPECT_EQ(m_account->getLoginStep(), 10);
    EXPECT_EQ(m_port.currentHost, "10.1.2.3");
    // 70000 minus 65536 is 4464, and the same reduced value must reach both the link and the
    // settings file, or the next start would connect elsewhere.
    EXPECT_EQ(m_port.currentPort, 4464u);
    EXPECT_EQ(savedStore()["AppserverPort"].asInt(), 4464);
    EXPECT_EQ(savedStore()["AppserverIp"].asString(), "10.1.2.3");
    EXPECT_EQ(m_port.disconnects, 1);

    // Code 102: the account is dropped.
    m_account->setIsLogin(true);
    // Unlike code 101, this one clears the login flag and address id and sets step -1; the flag is
    // raised just before so that its fall can be seen.
    machine().onUserReloginReply("{\"status\":0,\"code\":102}");
    EXPECT_EQ(m_account->getLoginStep(), -1);
    EXPECT_FALSE(m_account->getIsLogin());
    EXPECT_EQ(m_account->getAddrId(), 0u);
}

TEST_F(LoginReplies, LanProvisionedReloginGoesToHubInfoWhateverTheKey) {
    // This flag selects the LAN branch, where a success leads to step 13 and not 12, and the hub's
    // own key takes precedence over the reply's.
    m_account->setUDPAddDevice(true);
    m_account->setCameraKey(kOtherKey);
    LogCapture logs;
    // An intact key that differs is accepted and not taken.
    machine().onUserReloginReply(jsonToString(reply("", hubAuth(hubForm(kIntact)))));
    EXPECT_EQ(m_account->getLoginStep(), 13);
    EXPECT_EQ(m_account->getCameraKey(), kOtherKey);
    EXPECT_TRUE(m_port.framesOf(0x1E).empty());
    // A broken one is logged and the hub's own key escrowed; no report.
    machine().onUserReloginReply(jsonToString(reply("", hubAuth(""))));
    // The empty form is not fatal here: the error text goes to the log instead of a 0x0E report,
    // and kOtherKey is escrowed in its place.
    EXPECT_EQ(m_port.framesOf(0x1E).size(), 1u);
    EXPECT_EQ(logs.count("Auth Code Error: userKey error"), 1);
    EXPECT_TRUE(m_port.framesOf(0x0E).empty());
    // Refused: reconnect, nothing else.
    m_account->setLoginStep(11);
    // Code 102 would drop the account in the ordinary branch; here it only disconnects, and the
    // step and address id remain.
    machine().onUserReloginReply("{\"status\":0,\"code\":102}");
    EXPECT_EQ(m_port.disconnects, 1);
    EXPECT_EQ(m_account->getLoginStep(), 11);
    EXPECT_NE(m_account->getAddrId(), 0u);
}

TEST_F(LoginReplies, AuthKeySaveSealsTheCurrentKeyOrSendsNothing) {
    m_account->setCameraKey(kKey);
    // The escrow names the user it belongs to, so an id other than the replies' 4242 shows that it
    // comes from the session.
    m_account->setUserId(9);
    EXPECT_TRUE(machine().authkeySave());
    const MYJson::Value escrow = m_port.framesOf(0x1E).at(0).json();
    EXPECT_EQ(escrow["userId"].asInt(), 9);
    EXPECT_EQ(DecodeRSAData(loadHubPrivateKey(), KZBUtils::HexStringtoString(escrow["deviceKey"].asString()), 128)
                  .substr(0, 64),
              kIntact);
    LogCapture logs;
    std::filesystem::remove(hubPublicKeyPath());
    EXPECT_FALSE(machine().authkeySave());
    EXPECT_EQ(logs.count("publice key Error"), 1);
    // Still the one frame from the first call, so the failed save sent nothing, not even an empty
    // key.
    EXPECT_EQ(m_port.framesOf(0x1E).size(), 1u);
}

TEST_F(LoginReplies, NoPayloadReachesTheLog) {
    LogCapture logs;
    // Gives the hub a key to escrow when the token login reply, which carries none, is handled.
    m_account->setCameraKey(kKey);
    machine().onUserLoginReply(jsonToString(reply(userForm(kIntact), MYJson::Value())));
    machine().onUserReloginReply(jsonToString(reply("", MYJson::Value())));
    machine().onAuthKeySaveReply("{\"status\":0,\"message\":\"no\"}");
    for (const std::string& line : logs.lines()) {
        // This text is the token that reply() puts in every success, and the next line looks for
        // the camera key's hex, the first 32 characters of the key text.
        EXPECT_EQ(line.find("00112233445566778899aabbccddeeff"), std::string::npos) << line;
        EXPECT_EQ(line.find(kIntact.substr(0, 32)), std::string::npos) << line;
    }
}
}  // namespace
