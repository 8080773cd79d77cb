// Who is answered: handlerConnectionAuthorization against the hub camera record's login, with
// a client's Digest values made by PelDigest from the challenge it was given.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/CameraInfo.h"
#include "core/firmware/rtsp/PelDigest.h"
#include "core/firmware/rtsp/Rtsptask.h"
#include "core/foundation/Base64.h"
#include "tests/support/FakeClock.h"

namespace {

using Request = Rtsptask::RequestMessage_t;
using Response = Rtsptask::ResponseMessage_t;

// Serves both as the request's URL and as the uri in the client's digest. The two have to agree
// for a response to be right.
const char* const kUrl = "rtsp://127.0.0.1:554/live";

void storeLogin(const std::string& user, const std::string& password) {
    // Reads the whole record, changes the two login fields and writes it back, so other camera
    // settings survive. The record belongs to a singleton and outlives the test, which is why the
    // fixture stores its login anew in SetUp.
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strUserName = user;
    camera.strPassword = password;
    AccountData::getInstance()->setCameraInfo(camera);
}

Request request(const std::string& method, const std::string& authorization) {
    Request r;
    r.method = method;
    r.url = kUrl;
    r.version = "RTSP/1.0";
    r.heads["CSeq"] = "7";
    r.heads["Accept"] = "application/sdp";
    // An empty argument means that the header is absent, not that it is present with an empty
    // value.
    if (!authorization.empty()) r.heads["Authorization"] = authorization;
    return r;
}

std::string head(const Response& response, const std::string& name) {
    const auto it = response.heads.find(name);
    // The marker keeps a missing header apart from one with an empty value, and the table rows use
    // the same text as their expected scheme.
    return it == response.heads.end() ? "<none>" : it->second;
}

// A client's Authorization value for a challenge, with the given login.
std::string digestFor(const std::string& challenge, const std::string& user, const std::string& password,
                      const std::string& method = "DESCRIBE") {
    // Realm, nonce, algorithm and opaque are copied from the challenge. For the offered
    // "auth,auth-int" the first match is "auth", so the empty body passed here has no effect on
    // the hash.
    PelDigest::FieldMap c = PelDigest::parseDigestContent(challenge);
    return PelDigest::getMessageForAuthenticate(user, password, method, kUrl, "", c["realm"], c["nonce"], 1,
                                                c["algorithm"], PelDigest::genCnonce(),
                                                PelDigest::getSupportQop(c["qop"]), c["opaque"]);
}

std::string stale(const Response& response) {
    return PelDigest::parseDigestContent(head(response, "WWW-Authenticate"))["stale"];
}

class RtspAuthorization : public testing::Test {
protected:
    void SetUp() override { storeLogin("u", "p"); }
    // The settings are static and shared by all Rtsptask objects, so a test that switches on the
    // Basic challenge would otherwise affect those after it.
    void TearDown() override { Rtsptask::setSettings({}); }
    Response ask(Rtsptask& task, const Request& r) {
        // A new response for each request, so no header or code from an earlier answer can be
        // mistaken for the current one.
        Response response;
        task.handlerConnectionAuthorization(r, response);
        return response;
    }
    // The Digest challenge this connection gives a request with Digest credentials.
    std::string challengeOf(Rtsptask& task) {
        // The response "0" is wrong on purpose. Sending Digest credentials, even bad ones, brings
        // a Digest challenge also when the Basic setting is on, where a request without
        // credentials would get a Basic one.
        return head(ask(task, request("DESCRIBE", "Digest username=\"u\", response=\"0\"")), "WWW-Authenticate");
    }
    // A right response on `challenge` is refused as stale; the retry on the new nonce passes.
    void expectStaleThenRetryPasses(const std::string& challenge) {
        const Response first = ask(task, request("DESCRIBE", digestFor(challenge, "u", "p")));
        EXPECT_EQ(first.code, "401");
        EXPECT_EQ(stale(first), "true");
        // The retry has to use the nonce from the refusal just received; answering the old
        // challenge again would only be stale once more.
        const Response retry = ask(task, request("DESCRIBE", digestFor(head(first, "WWW-Authenticate"), "u", "p")));
        EXPECT_EQ(retry.code, "200");
        EXPECT_NE(head(retry, "Authentication-Info"), "<none>");
    }
    // Built before SetUp stores the login. This works because the stored credentials are read for
    // every request and not kept from construction.
    Rtsptask task{-1, nullptr};
};

// ---- the table of refusals and answers without Digest state ----

struct AuthRow {
    std::string name;
    std::string method;
    std::string authorization;
    std::string code;
    std::string challengeScheme;  // "Digest", "Basic" or "<none>"
};
void PrintTo(const AuthRow& row, std::ostream* os) { *os << row.name; }

// Uses WithParamInterface, not TestWithParam, because RtspAuthorization already derives from
// testing::Test and a second Test base would make the class ambiguous.
class RtspAuthorizationTable : public RtspAuthorization, public testing::WithParamInterface<AuthRow> {};

TEST_P(RtspAuthorizationTable, AnswersOrRefusesWithTheChallenge) {
    const AuthRow& row = GetParam();
    const Response r = ask(task, request(row.method, row.authorization));
    EXPECT_EQ(r.code, row.code);
    const std::string challenge = head(r, "WWW-Authenticate");
    EXPECT_EQ(challenge.substr(0, challenge.find(' ')), row.challengeScheme) << challenge;
    // Holds for the rows answered with 200 too: the confirmation header is for a right Digest
    // response, not for Basic or for an OPTIONS that needed no login.
    EXPECT_EQ(head(r, "Authentication-Info"), "<none>");
    if (row.code == "401") {
        EXPECT_EQ(r.reason, "Unauthorized");
        EXPECT_EQ(r.version, "RTSP/1.0");
        EXPECT_EQ(head(r, "CSeq"), "7");
        EXPECT_EQ(r.body, "");
        if (row.challengeScheme == "Digest") {
            // stale="true" tells a client to retry with the same password on the new nonce, so
            // wrong or missing credentials must be marked "false".
            EXPECT_EQ(stale(r), "false");
        }
    }
}

// "u:p:" carries the password "p:", which is not "p", and a text without a colon has no password
// part at all. Scheme names are matched with their case, so "basic" is treated like an unknown
// scheme. OPTIONS is answered without a login, even when it brings a wrong Digest.
INSTANTIATE_TEST_SUITE_P(
    RtspAuthorization, RtspAuthorizationTable,
    testing::Values(AuthRow{"NoneGetsTheDigestChallenge", "DESCRIBE", "", "401", "Digest"},
                    AuthRow{"BasicRightIsAnswered", "DESCRIBE", "Basic " + base64Encode("u:p"), "200", "<none>"},
                    AuthRow{"BasicWrongPassword", "DESCRIBE", "Basic " + base64Encode("u:q"), "401", "Digest"},
                    AuthRow{"BasicOtherUser", "DESCRIBE", "Basic " + base64Encode("v:p"), "401", "Digest"},
                    AuthRow{"BasicBadBase64", "DESCRIBE", "Basic !!!!", "401", "Digest"},
                    AuthRow{"BasicWithoutColon", "DESCRIBE", "Basic " + base64Encode("up"), "401", "Digest"},
                    AuthRow{"BasicPasswordWithColon", "DESCRIBE", "Basic " + base64Encode("u:p:"), "401", "Digest"},
                    AuthRow{"LowerCaseBasic", "DESCRIBE", "basic " + base64Encode("u:p"), "401", "Digest"},
                    AuthRow{"OtherScheme", "DESCRIBE", "Bearer x", "401", "Digest"},
                    AuthRow{"DigestWrongIsNotStale", "DESCRIBE", "Digest username=\"u\", response=\"0\"", "401",
                            "Digest"},
                    AuthRow{"OptionsWithoutLogin", "OPTIONS", "", "200", "<none>"},
                    AuthRow{"OptionsWithWrongDigestGetsNoConfirmation", "OPTIONS",
                            "Digest username=\"u\", realm=\"svkxuvciau\", response=\"0\"", "200", "<none>"}),
    [](const testing::TestParamInfo<AuthRow>& info) { return info.param.name; });

TEST_F(RtspAuthorization, TheBasicSettingChallengesForBasicAndDigestCredentialsStillGetDigest) {
    Rtsptask::Settings settings;
    settings.basicChallenge = true;
    Rtsptask::setSettings(settings);
    // Created after setSettings, so the test does not depend on whether a connection that already
    // exists would notice the change.
    Rtsptask basic(-1, nullptr);
    EXPECT_EQ(head(ask(basic, request("DESCRIBE", "")), "WWW-Authenticate"), "Basic realm=\"Unauthorized\"");
    EXPECT_EQ(head(ask(basic, request("DESCRIBE", "Basic " + base64Encode("u:q"))), "WWW-Authenticate"),
              "Basic realm=\"Unauthorized\"");
    EXPECT_EQ(challengeOf(basic).substr(0, 7), "Digest ");
    // The inner challengeOf runs first, as an argument, so one connection sees a refused request
    // and then the answer to its own challenge.
    EXPECT_EQ(ask(basic, request("DESCRIBE", digestFor(challengeOf(basic), "u", "p"))).code, "200");
}

// ---- Digest ----

TEST_F(RtspAuthorization, DigestOnThisConnectionsNonceIsAnsweredAndConfirmed) {
    const Response r = ask(task, request("DESCRIBE", digestFor(challengeOf(task), "u", "p")));
    EXPECT_EQ(r.code, "200");
    EXPECT_FALSE(r.body.empty());  // the method ran: the SDP
    // Authentication-Info has no scheme word, and parseDigestContent returns nothing for a value
    // that does not begin with "Digest ", so the prefix is added for parsing.
    const PelDigest::FieldMap info = PelDigest::parseDigestContent("Digest " + head(r, "Authentication-Info"));
    EXPECT_EQ(info.count("rspauth"), 1u) << head(r, "Authentication-Info");
    // Each request carries its own credentials: the next one without is refused.
    EXPECT_EQ(ask(task, request("DESCRIBE", "")).code, "401");
}

TEST_F(RtspAuthorization, RightDigestOnAnotherConnectionsNonceIsStaleAndTheRetryPasses) {
    // The nonce comes from a different Rtsptask, so the response is right for the login while the
    // nonce is not one of this connection's own.
    Rtsptask other(-1, nullptr);
    expectStaleThenRetryPasses(challengeOf(other));
}

TEST_F(RtspAuthorization, RightDigestOlderThanTheNonceLifetimeIsStale) {
    FakeClock clock;
    const std::string challenge = challengeOf(task);
    // At an age of 600 seconds the nonce is still good and at 601 it is stale, the same inclusive
    // limit the nonce tests check. The same challenge is answered at both times, so age is the
    // only difference.
    clock.advance(600);
    EXPECT_EQ(ask(task, request("DESCRIBE", digestFor(challenge, "u", "p"))).code, "200");
    clock.advance(1);
    expectStaleThenRetryPasses(challenge);
}

TEST_F(RtspAuthorization, DigestIsCheckedWithTheStoredUserNotTheGivenOne) {
    storeLogin("v", "p");
    // The password is right and only the name differs. The server hashes with the stored "v", the
    // client hashed with "u", so the responses disagree and the refusal is a plain one, not a
    // stale one.
    const Response r = ask(task, request("DESCRIBE", digestFor(challengeOf(task), "u", "p")));
    EXPECT_EQ(r.code, "401");
    EXPECT_EQ(stale(r), "false");
}

TEST_F(RtspAuthorization, DigestResponseForAnotherMethodIsRefused) {
    // The method is part of the hash, so a response computed for PLAY cannot be used to get a
    // DESCRIBE answered.
    EXPECT_EQ(ask(task, request("DESCRIBE", digestFor(challengeOf(task), "u", "p", "PLAY"))).code, "401");
}

TEST_F(RtspAuthorization, OptionsWithRightDigestIsConfirmed) {
    const Response r = ask(task, request("OPTIONS", digestFor(challengeOf(task), "u", "p", "OPTIONS")));
    EXPECT_EQ(r.code, "200");
    // OPTIONS would get 200 without a login as well, so the code alone shows nothing. The
    // confirmation header is what proves the Digest was checked and found right.
    EXPECT_NE(head(r, "Authentication-Info"), "<none>");
}

// A record without a password lets no login in, Basic with an empty one included.
TEST_F(RtspAuthorization, EmptyStoredPasswordAnswersOptionsOnly) {
    storeLogin("u", "");
    // Both attempts send exactly the stored login, with its empty password, and still get 401. The
    // refusal must therefore come from the password being empty and not from a mismatch.
    EXPECT_EQ(ask(task, request("DESCRIBE", "Basic " + base64Encode("u:"))).code, "401");
    EXPECT_EQ(ask(task, request("DESCRIBE", digestFor(challengeOf(task), "u", ""))).code, "401");
    EXPECT_EQ(ask(task, request("OPTIONS", "")).code, "200");
}

// A change of the stored login counts from the next request on.
TEST_F(RtspAuthorization, CredentialsAreReadForEveryRequest) {
    // The same request object is sent twice, so the change from 200 to 401 can only come from the
    // new stored password.
    const Request r = request("DESCRIBE", "Basic " + base64Encode("u:p"));
    EXPECT_EQ(ask(task, r).code, "200");
    storeLogin("u", "new");
    EXPECT_EQ(ask(task, r).code, "401");
}

}  // namespace
