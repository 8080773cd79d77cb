/*
 * Checks PelDigest, the RTSP Digest authentication code, from single hashes up to a full exchange.
 * Expected hashes come from a published example, from input pairs that must or must not agree, and
 * from a Python script run over the same inputs. The nonce tests rebuild the text inside a nonce
 * and move a FakeClock across its age limit. The later tests chain the pieces: a challenge is
 * parsed, answered with the client functions, parsed again and verified by a second object. Table
 * suites take their cases from row structs whose name field becomes the test name.
 */
#include "core/firmware/rtsp/PelDigest.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Md5.h"
#include "core/foundation/PelFile.h"
#include "tests/support/FakeClock.h"

namespace {

// The eleven inputs of a response digest; the defaults are RFC 2617's worked example.
struct DigestInputs {
    std::string username = "Mufasa";
    std::string password = "Circle Of Life";
    std::string method = "GET";
    std::string uri = "/dir/index.html";
    // The body enters the hash only with qop "auth-int", so with the default "auth" an empty body
    // has no influence on the result.
    std::string body;
    std::string realm = "testrealm@host.com";
    std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    std::string nc = "00000001";
    std::string algorithm = "MD5";
    std::string cnonce = "0a4f113b";
    std::string qop = "auth";

    // Ten of these arguments could be swapped with a neighbour and still compile, since they are
    // all strings. The order here must stay that of genDigest, with cnonce before qop.
    std::string digest() const {
        return PelDigest::genDigest(username, password, method, uri, body, realm, nonce, nc, algorithm, cnonce, qop);
    }
    bool checks(PelDigest& d, const std::string& response) const {
        return d.checkAuthenticate(username, password, method, uri, body, realm, nonce, nc, algorithm, cnonce, qop,
                                   response);
    }
    // Carries the same eleven inputs that digest() passes on, so the Python reference and the C++
    // code hash identical data. A new input has to be added in both places.
    MYJson::Value json() const {
        MYJson::Value c;
        c["username"] = username;
        c["password"] = password;
        c["method"] = method;
        c["uri"] = uri;
        c["body"] = body;
        c["realm"] = realm;
        c["nonce"] = nonce;
        c["nc"] = nc;
        c["algorithm"] = algorithm;
        c["cnonce"] = cnonce;
        c["qop"] = qop;
        return c;
    }
};

// Belongs to the default DigestInputs as a whole: changing a default that enters the hash
// invalidates this value. The letters are lower case, which matters because the check compares
// exact bytes.
const char* const kRfcResponse = "6629fae49393a05397450978507c4ef1";

// Two digests over inputs that differ in one change: equal or not.
struct DigestRow {
    std::string name;
    std::function<void(DigestInputs&)> both;   // applied to both sides
    std::function<void(DigestInputs&)> other;  // applied to the second side only
    bool same;
};

// The rows are built by a function because two tests use them: the table suite compares the two
// sides of a row, and the hashlib test sends both sides to Python. A row added here is therefore
// covered by both.
std::vector<DigestRow> digestRows() {
    // MD5-sess hashes nonce and cnonce into the user part, so it must differ from plain MD5. The
    // name is matched with its case: "md5-sess" is not recognised and has to give the plain MD5
    // result, as an empty algorithm does.
    return {
        {"Md5SessDiffersFromMd5", [](DigestInputs&) {}, [](DigestInputs& i) { i.algorithm = "MD5-sess"; }, false},
        {"LowerCaseMd5SessIsMd5", [](DigestInputs&) {}, [](DigestInputs& i) { i.algorithm = "md5-sess"; }, true},
        {"EmptyAlgorithmIsMd5", [](DigestInputs&) {}, [](DigestInputs& i) { i.algorithm = ""; }, true},
        {"EmptyQopIgnoresNcAndCnonce", [](DigestInputs& i) { i.qop = ""; },
         [](DigestInputs& i) {
             // Without a qop the response covers only the user hash, the nonce and the method/URI
             // hash. So 00000001 against 00000002 and a different cnonce must leave the digest
             // unchanged, while the AuthQopCountsNc row shows nc counting once qop is "auth".
             i.nc = "00000002";
             i.cnonce = "other";
         },
         true},
        {"AuthQopCountsNc", [](DigestInputs&) {}, [](DigestInputs& i) { i.nc = "00000002"; }, false},
        {"AuthIntDependsOnTheBody", [](DigestInputs& i) { i.qop = "auth-int"; },
         [](DigestInputs& i) { i.body = "v=0\r\n"; }, false},
        {"AuthIgnoresTheBody", [](DigestInputs&) {}, [](DigestInputs& i) { i.body = "v=0\r\n"; }, true},
        {"AuthIntDiffersFromAuth", [](DigestInputs&) {}, [](DigestInputs& i) { i.qop = "auth-int"; }, false},
    };
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DigestRow. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const DigestRow& row, std::ostream* os) { *os << row.name; }

class DigestTable : public testing::TestWithParam<DigestRow> {};

TEST(PelDigestResponse, GivesRfc2617sWorkedExample) {
    EXPECT_EQ(DigestInputs{}.digest(), kRfcResponse);
}

TEST_P(DigestTable, ComparesAsExpected) {
    const DigestRow& row = GetParam();
    // Both sides start from the same defaults. For AuthIntDependsOnTheBody, `both` sets qop to
    // "auth-int" on a and b, then `other` gives b alone the body "v=0\r\n", so the body is the
    // single difference between them.
    DigestInputs a, b;
    row.both(a);
    row.both(b);
    row.other(b);
    // Comparing the equality with row.same lets one assertion serve rows that must match and rows
    // that must differ.
    EXPECT_EQ(a.digest() == b.digest(), row.same);
    // An MD5 value has 16 bytes, written as 32 hex digits. This also stops a "same" row from
    // passing because both digests came out empty.
    EXPECT_EQ(a.digest().size(), 32u);
}

// The lambda turns row names into test names, so they must be unique within the suite and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(PelDigestResponse, DigestTable, testing::ValuesIn(digestRows()),
                         [](const testing::TestParamInfo<DigestRow>& info) { return info.param.name; });

TEST(PelDigestResponse, ChecksExactBytesOnly) {
    PelDigest d;
    const DigestInputs rfc;
    EXPECT_TRUE(rfc.checks(d, kRfcResponse));
    // The same hash value in upper case is refused, because the response is compared as text and
    // not as a number.
    EXPECT_FALSE(rfc.checks(d, "6629FAE49393A05397450978507C4EF1"));
    EXPECT_FALSE(rfc.checks(d, std::string(kRfcResponse) + " "));
    EXPECT_FALSE(rfc.checks(d, ""));
    // With qop "auth" the cnonce is part of the hash, so a response made with "0a4f113b" cannot be
    // right for an empty one.
    DigestInputs noCnonce = rfc;
    noCnonce.cnonce = "";
    EXPECT_FALSE(noCnonce.checks(d, kRfcResponse));
}

// The pair tests show only whether two digests agree, so a wrong formula applied to both sides
// could pass them. Here an independent implementation has to produce the same text for the same
// inputs.
TEST(PelDigestResponse, PythonHashlibAgreesWithEveryRow) {
    MYJson::Value cases(MYJson::arrayValue);
    std::vector<std::string> ours;
    // Appends to both lists in one step, so index i means the same inputs in `cases` and in
    // `ours`.
    auto add = [&](const DigestInputs& i) {
        cases.append(i.json());
        ours.push_back(i.digest());
    };
    // The default inputs are case 0 and each row adds two more, so the row with index r gives
    // cases 1 + 2r and 2 + 2r. A failure in "case 7" is therefore side a of row 3,
    // EmptyQopIgnoresNcAndCnonce. The eight rows make 17 cases.
    add(DigestInputs{});
    for (const DigestRow& row : digestRows()) {
        DigestInputs a, b;
        row.both(a);
        row.both(b);
        row.other(b);
        add(a);
        add(b);
    }
    // All cases travel as one JSON text in a single argument, so the script starts once and
    // answers with one array in the same order.
    const std::string out = Pel::runProgram(
        {"/usr/bin/python3", std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/rtsp/digest_reference.py",
         jsonToString(cases)});
    const MYJson::Value theirs = jsonFromString(out);
    // Must be an ASSERT: the loop below indexes `theirs` by the size of `ours`. If the script
    // fails or prints something else, the test stops here and shows its output.
    ASSERT_EQ(theirs.size(), ours.size()) << out;
    for (unsigned i = 0; i < ours.size(); ++i) EXPECT_EQ(theirs[i].asString(), ours[i]) << "case " << i;
}

// ---- nonces ----

class PelDigestNonce : public testing::Test {
protected:
    // Members are constructed in order of declaration, so the fake time is in place before the
    // digest object is built.
    FakeClock clock{1714572309};
    PelDigest digest;
};

TEST_F(PelDigestNonce, IsSixtyCharactersOfBase64AtATenDigitTime) {
    const std::string nonce = PelDigest::genNonce(digest.getEtag(), digest.getPrivateKey());
    // Ten digits, a blank and 32 hex digits are 43 bytes. Base64 turns each started group of 3
    // bytes into 4 characters, so 15 groups give 60, and the single byte in the last group leaves
    // two "=" at positions 58 and 59.
    EXPECT_EQ(nonce.size(), 60u);
    EXPECT_EQ(nonce.substr(58), "==");
    const std::string text = base64Decode(nonce);
    // The time stands in clear before the hash, which covers time, etag and private key joined by
    // colons. The checker can thus read the age from the nonce itself and recompute the hash
    // without storing issued nonces.
    EXPECT_EQ(text, "1714572309 " + md5("1714572309:" + digest.getEtag() + ":" + digest.getPrivateKey()));
}

TEST_F(PelDigestNonce, LivesExactlyItsLifetime) {
    digest.setNonceLifetime(600);
    const std::string nonce = PelDigest::genNonce(digest.getEtag(), digest.getPrivateKey());
    EXPECT_TRUE(digest.checkNonce(nonce));
    // The limit is inclusive: at an age of exactly 600 seconds the nonce still passes, at 601 it
    // fails.
    clock.advance(600);
    EXPECT_TRUE(digest.checkNonce(nonce));
    clock.advance(1);
    EXPECT_FALSE(digest.checkNonce(nonce));
}

TEST_F(PelDigestNonce, FromTheFuturePassesTheAgeTest) {
    // The nonce is stamped 1714575909 and checked at 1714572309, an age of -3600. Only an age
    // above the lifetime is refused, so a clock set back does not invalidate nonces already handed
    // out.
    clock.advance(3600);
    const std::string nonce = PelDigest::genNonce(digest.getEtag(), digest.getPrivateKey());
    clock.advance(-3600);
    EXPECT_TRUE(digest.checkNonce(nonce));
}

TEST_F(PelDigestNonce, BelongsToItsKeyAndEtag) {
    const std::string nonce = PelDigest::genNonce(digest.getEtag(), digest.getPrivateKey());
    PelDigest other;
    EXPECT_FALSE(other.checkNonce(nonce));
    // Taking over the key alone is enough to make the nonce valid, which shows that two new
    // objects start with the same etag and differ in their private key. Changing the etag
    // afterwards breaks the hash again.
    other.setPrivateKey(digest.getPrivateKey());
    EXPECT_TRUE(other.checkNonce(nonce));
    other.setEtag("zzzz");
    EXPECT_FALSE(other.checkNonce(nonce));
}

TEST_F(PelDigestNonce, PrintsNeitherKeyNorExpectedHash) {
    // A fixed key gives the test a known text to search for in the output.
    digest.setPrivateKey("SecretKey1234567");
    const std::string hash = md5("1714572309:" + digest.getEtag() + ":SecretKey1234567");
    // The time is current and the layout is right, so the check gets as far as comparing hashes,
    // the point where it prints what it received.
    const std::string forged = base64Encode("1714572309 0123456789abcdef0123456789abcdef");
    // Capturing starts right before the call and must be ended by GetCapturedStdout. Only EXPECT
    // is used in between, because an ASSERT would return early and leave stdout captured.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(digest.checkNonce(forged));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nonce[" + forged + "] ==> [0123456789abcdef0123456789abcdef]"), std::string::npos) << out;
    EXPECT_EQ(out.find("SecretKey1234567"), std::string::npos);
    EXPECT_EQ(out.find(hash), std::string::npos);
    EXPECT_EQ(out.find(digest.getEtag()), std::string::npos);
}

struct BadNonce {
    std::string name;
    // A function and not a finished text, because most rows need the etag and key of the object
    // under test, which exists only once the test body runs.
    std::function<std::string(PelDigest&)> make;
};

void PrintTo(const BadNonce& row, std::ostream* os) { *os << row.name; }

class PelDigestBadNonce : public testing::TestWithParam<BadNonce> {};

TEST_P(PelDigestBadNonce, Fails) {
    FakeClock clock{1714572309};
    PelDigest digest;
    // Several rows carry a hash that is correct for their own time text, so it is the layout or
    // the time, not a wrong hash, that has to make them fail.
    EXPECT_FALSE(digest.checkNonce(GetParam().make(digest)));
}

INSTANTIATE_TEST_SUITE_P(
    PelDigestNonce, PelDigestBadNonce,
    testing::Values(
        BadNonce{"NoBlank",
                 [](PelDigest& d) {
                     return base64Encode("1714572309" + md5("1714572309:" + d.getEtag() + ":" + d.getPrivateKey()));
                 }},
        BadNonce{"TimeIsNoNumber",
                 [](PelDigest& d) { return base64Encode("abc " + md5("abc:" + d.getEtag() + ":" + d.getPrivateKey())); }},
        BadNonce{"NotBase64", [](PelDigest&) { return std::string("!!!!"); }},
        BadNonce{"Empty", [](PelDigest&) { return std::string(); }},
        BadNonce{"HugeNegativeTime",
                 [](PelDigest& d) {
                     // This number is far below the 64-bit range. The hash matches the text, so
                     // refusal has to come from how the time is handled, and the conversion must
                     // not wrap it into a plausible time.
                     const std::string t = "-99999999999999999999999";
                     return base64Encode(t + " " + md5(t + ":" + d.getEtag() + ":" + d.getPrivateKey()));
                 }},
        BadNonce{"WrongHash", [](PelDigest&) { return base64Encode("1714572309 " + md5("x")); }}),
    [](const testing::TestParamInfo<BadNonce>& info) { return info.param.name; });

// ---- the parser and the values built from field maps ----

struct ParseRow {
    std::string name;
    std::string value;
    // Compared as a whole map, so an extra field fails a row just as a missing or wrong one does.
    PelDigest::FieldMap fields;
};

void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class PelDigestParse : public testing::TestWithParam<ParseRow> {};

TEST_P(PelDigestParse, GivesTheFields) {
    EXPECT_EQ(PelDigest::parseDigestContent(GetParam().value), GetParam().fields);
}

// Pieces end at a comma followed by a blank, split at their first "=", and lose their quotes. So
// a="1",b="2" stays one piece with key a and value 1,b=2. The scheme takes one blank, so a second
// one becomes part of the key " Realm". In the last row 7 + 3 + 4096 + 1 = 4107 bytes exceed the
// 4096 limit, and the result is empty, not a shortened field.
INSTANTIATE_TEST_SUITE_P(
    PelDigest, PelDigestParse,
    testing::Values(
        ParseRow{"KeepsEqualsSignsInsideTheNonce",
                 "Digest username=\"Mufasa\", nonce=\"MTcxNDU3MjMwOQ==\", uri=\"/live\"",
                 {{"nonce", "MTcxNDU3MjMwOQ=="}, {"uri", "/live"}, {"username", "Mufasa"}}},
        ParseRow{"LowerCaseSchemeGivesNothing", "digest username=\"Mufasa\"", {}},
        ParseRow{"OtherSchemeGivesNothing", "Basic TXVmYXNhOkNpcmNsZQ==", {}},
        ParseRow{"CommaWithoutBlankStaysOnePiece", "Digest a=\"1\",b=\"2\"", {{"a", "1,b=2"}}},
        ParseRow{"RepeatedKeyKeepsTheSecond", "Digest nc=\"1\", nc=\"2\"", {{"nc", "2"}}},
        ParseRow{"QuotesRemovedAnywhereAndBareValuesKept", "Digest qop=auth, x=\"a\"b\"", {{"qop", "auth"}, {"x", "ab"}}},
        ParseRow{"PiecesWithoutEqualsIgnored", "Digest lone, , k=v", {{"k", "v"}}},
        ParseRow{"KeysKeepBlanksAndCase", "Digest  Realm=\"r\"", {{" Realm", "r"}}},
        ParseRow{"ValueOver4KiBRefusedUnparsed", "Digest a=\"" + std::string(4096, 'x') + "\"", {}}),
    [](const testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

TEST(PelDigest, WritesFieldsInKeyOrderAllQuoted) {
    // The fields are given out of order on purpose: the output order comes from the keys and not
    // from the caller.
    EXPECT_EQ(PelDigest::genDigestContent({{"rspauth", "r"}, {"cnonce", "c"}, {"nc", "1"}}, "Digest "),
              "Digest cnonce=\"c\", nc=\"1\", rspauth=\"r\"");
    EXPECT_EQ(PelDigest::genDigestContent({}, "Digest "), "Digest ");
    // A quote inside a value is written as it is, without a backslash, and the parser would drop
    // it again on reading.
    EXPECT_EQ(PelDigest::genDigestContent({{"a", "x\"y"}}, ""), "a=\"x\"y\"");
}

TEST(PelDigest, ChallengeIsExactApartFromItsRandomValues) {
    FakeClock clock{1714572309};
    PelDigest digest;
    const std::regex shape(
        "Digest algorithm=\"MD5\", nonce=\"([A-Za-z0-9+/]{58}==)\", opaque=\"[0-9a-f]{32}\", "
        "qop=\"auth,auth-int\", realm=\"svkxuvciau\", stale=\"(true|false)\"");
    // The match results point into the string that was matched, so `fresh` and `stale` are named
    // variables that stay alive while m is read.
    std::smatch m;
    const std::string fresh = digest.getMessageForWWWAuthenticate(false);
    ASSERT_TRUE(std::regex_match(fresh, m, shape)) << fresh;
    EXPECT_EQ(m[2], "false");
    EXPECT_TRUE(digest.checkNonce(m[1]));
    const std::string stale = digest.getMessageForWWWAuthenticate(true);
    ASSERT_TRUE(std::regex_match(stale, m, shape)) << stale;
    EXPECT_EQ(m[2], "true");
    // The clock stands still, so both challenges carry the same nonce. The text before the opaque
    // value is 102 characters long, so the first 120 include 18 of its hex digits and end well
    // before the stale field, which would differ anyway.
    EXPECT_NE(fresh.substr(0, 120), stale.substr(0, 120));  // new opaque each time
}

TEST(PelDigest, ConfirmationSignsTheEmptyMethodOverTheNewNextnonce) {
    FakeClock clock{1714572309};
    PelDigest digest;
    // The last two arguments are qop and then cnonce, the reverse of genDigest's order. Both are
    // strings, so a swap would compile.
    const std::string value = digest.getMessageForAuthenticationInfo("Mufasa", "Circle Of Life", "/live", "",
                                                                      "svkxuvciau", "00000001", "MD5", "auth", "0a4f");
    const std::regex shape(
        "cnonce=\"0a4f\", nc=\"00000001\", nextnonce=\"([A-Za-z0-9+/]{58}==)\", qop=\"auth\", "
        "rspauth=\"([0-9a-f]{32})\"");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(value, m, shape)) << value;
    EXPECT_TRUE(digest.checkNonce(m[1]));
    // The expected hash uses an empty method and the nextnonce from the same header, not the nonce
    // the client used. The new nonce is unpredictable here, so it is taken from the match.
    EXPECT_EQ(m[2], PelDigest::genDigest("Mufasa", "Circle Of Life", "", "/live", "", "svkxuvciau", m[1], "00000001",
                                         "MD5", "0a4f", "auth"));
}

// The operations see the object's state only through its getters.
class ScriptedDigest : public PelDigest {
public:
    std::string getRealm() override { return "other realm"; }
    std::string getEtag() override { return "e123"; }
    std::string getPrivateKey() override { return "K"; }
    // A short lifetime that differs from the 600 used elsewhere, so the checks at 5 and 6 seconds
    // show that the override is what counts.
    int32_t getNonceLifetime() override { return 5; }
};

TEST(PelDigest, ReadsItsStateThroughTheGetters) {
    FakeClock clock{1714572309};
    ScriptedDigest digest;
    const PelDigest::FieldMap challenge = PelDigest::parseDigestContent(digest.getMessageForWWWAuthenticate(false));
    EXPECT_EQ(challenge.at("realm"), "other realm");
    // genNonce is static and gets etag and key as arguments, so finding "e123" and "K" in the hash
    // proves that the challenge fetched them through the virtual getters.
    EXPECT_EQ(base64Decode(challenge.at("nonce")), "1714572309 " + md5("1714572309:e123:K"));
    clock.advance(5);
    EXPECT_TRUE(digest.checkNonce(challenge.at("nonce")));
    clock.advance(1);
    EXPECT_FALSE(digest.checkNonce(challenge.at("nonce")));
}

// ---- the client side ----

TEST(PelDigestClient, WritesTheNonceCountInEightHexDigits) {
    EXPECT_EQ(PelDigest::getNonceCount(1), "00000001");
    // 26 is 0x1a, which shows lower-case hex digits and padding with zeros on the left.
    EXPECT_EQ(PelDigest::getNonceCount(26), "0000001a");
    EXPECT_EQ(PelDigest::getNonceCount(0x7fffffff), "7fffffff");
}

struct QopRow {
    std::string name;
    std::string list;
    std::string chosen;
};

void PrintTo(const QopRow& row, std::ostream* os) { *os << row.name; }

class PelDigestQop : public testing::TestWithParam<QopRow> {};

TEST_P(PelDigestQop, TakesTheFirstExactPiece) {
    EXPECT_EQ(PelDigest::getSupportQop(GetParam().list), GetParam().chosen);
}

// The list is split at commas alone and blanks are kept, so "token, auth, auth-int" yields " auth"
// and " auth-int", neither of which matches exactly. The order of the list decides, not the
// strength of the method.
INSTANTIATE_TEST_SUITE_P(PelDigestClient, PelDigestQop,
                         testing::Values(QopRow{"AuthIntFirst", "auth-int,auth", "auth-int"},
                                         QopRow{"AuthFirst", "auth,auth-int", "auth"},
                                         QopRow{"BlanksAfterCommasHideTheRest", "token, auth, auth-int", ""},
                                         QopRow{"FirstPieceBeforeABlank", "auth-int, auth", "auth-int"},
                                         QopRow{"NoExactPiece", "AUTH,auth-intx", ""},
                                         QopRow{"Empty", "", ""}),
                         [](const testing::TestParamInfo<QopRow>& info) { return info.param.name; });

// A client answers one object's challenge; another object with the same realm and
// credentials verifies the Authorization value.
TEST(PelDigestClient, AuthorizationVerifiesOnAnotherObject) {
    FakeClock clock{1714572309};
    PelDigest server;
    PelDigest::FieldMap challenge = PelDigest::parseDigestContent(server.getMessageForWWWAuthenticate(false));
    const std::string qop = PelDigest::getSupportQop(challenge["qop"]);
    ASSERT_EQ(qop, "auth");
    const std::string cnonce = PelDigest::genCnonce();
    EXPECT_TRUE(std::regex_match(cnonce, std::regex("[0-9a-f]{32}")));
    const std::string authorization =
        PelDigest::getMessageForAuthenticate("admin", "pa ss", "DESCRIBE", "rtsp://127.0.0.1/live", "",
                                             challenge["realm"], challenge["nonce"], 3, "MD5", cnonce, qop,
                                             challenge["opaque"]);
    EXPECT_EQ(authorization.rfind("Digest cnonce=\"", 0), 0u) << authorization;

    PelDigest verifier;
    PelDigest::FieldMap f = PelDigest::parseDigestContent(authorization);
    // Checked before any f[...] access, because reading a missing key with operator[] would add it
    // and change the count.
    EXPECT_EQ(f.size(), 9u);
    EXPECT_EQ(f["nc"], "00000003");
    EXPECT_EQ(f["opaque"], challenge["opaque"]);
    // The verifier supplies password, method, body, realm and algorithm itself and takes the rest
    // from the header.
    EXPECT_TRUE(verifier.checkAuthenticate(f["username"], "pa ss", "DESCRIBE", f["uri"], "", verifier.getRealm(),
                                           f["nonce"], f["nc"], "MD5", f["cnonce"], f["qop"], f["response"]));
    EXPECT_FALSE(verifier.checkAuthenticate(f["username"], "wrong", "DESCRIBE", f["uri"], "", verifier.getRealm(),
                                            f["nonce"], f["nc"], "MD5", f["cnonce"], f["qop"], f["response"]));
    // A right response says nothing about who issued the nonce. The verifier accepts the hash
    // above yet refuses the nonce, since that was made with the server's key, so a caller needs
    // both checks.
    EXPECT_TRUE(server.checkNonce(f["nonce"]));
    EXPECT_FALSE(verifier.checkNonce(f["nonce"]));
}

// ---- the user table ----

TEST(PelDigestUsers, AddingANameAgainKeepsOneRecord) {
    PelDigest digest;
    digest.addUserInfo({"admin", "one"});
    digest.addUserInfo({"guest", "g"});
    digest.addUserInfo({"admin", "two"});
    EXPECT_EQ(digest.getUserInfo("admin").password, "two");
    // The deletion goes by name and ignores the password. The empty result after it also shows
    // that the first record with "one" was replaced and does not reappear.
    digest.delUserInfo({"admin", "anything"});
    EXPECT_EQ(digest.getUserInfo("admin").username, "");
    EXPECT_EQ(digest.getUserInfo("guest").password, "g");
    EXPECT_EQ(digest.getUserInfo("Guest").username, "");
}

TEST(PelDigestUsers, UnknownNameGivesBothTextsEmpty) {
    PelDigest digest;
    // An unknown name is reported through an empty record, not an error, so callers have to test
    // for the empty username.
    const UserInfo_t none = digest.getUserInfo("nobody");
    EXPECT_EQ(none.username, "");
    EXPECT_EQ(none.password, "");
}

}  // namespace
