/*
 * Forms and verifies Digest authentication texts for both ends of an exchange, without keeping any
 * list of issued nonces. A nonce carries its own time and a keyed hash, so checkNonce verifies it
 * by computing that hash again from the object's etag and private key; changing either makes
 * earlier nonces fail. On the server side a challenge goes out, parseDigestContent splits the
 * reply, and the caller must then run both checkNonce and checkAuthenticate, as neither does the
 * other's work. Server and client responses alike come from genDigest, so a change there affects
 * both directions.
 */
#include "core/firmware/rtsp/PelDigest.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/foundation/Base64.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "core/foundation/PelText.h"
#include "core/foundation/PelTimestamp.h"

namespace {

const char* const kDefaultRealm = "svkxuvciau";
// Mixed into every nonce; the RTSP connection sets its own.
const char* const kDefaultEtag = "vq0e";
constexpr int32_t kDefaultNonceLifetime = 60;
constexpr int32_t kPrivateKeyLength = 16;
constexpr int32_t kRandomTokenLength = 16;

// Length and bytes, with no early exit on the first differing byte.
bool sameBytes(const std::string& a, const std::string& b) {
    // The length test also keeps b[i] in range below. MD5 texts always have 32 digits, so an early
    // return here tells nothing about their content.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // XOR gives 0 only for equal bytes, and OR keeps every difference found: 'a' ^ 'c' is 2, and
    // diff stays non-zero to the end.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string randomHexToken() {
    // Hex digits contain no quote, comma or blank, so the token passes unchanged through
    // genDigestContent, which escapes nothing.
    return KZBUtils::aToHexString(PelText::genCharacterAndNumberPassword(kRandomTokenLength));
}

}  // namespace

// The key is drawn per object, so a nonce from one object fails checkNonce in another unless both
// are given the same key and etag.
PelDigest::PelDigest()
    : m_realm(kDefaultRealm),
      m_privateKey(PelText::genCharacterAndNumberPassword(kPrivateKeyLength)),
      m_etag(kDefaultEtag),
      m_nonceLifetime(kDefaultNonceLifetime) {}

PelDigest::~PelDigest() = default;

std::string PelDigest::getRealm() { return m_realm; }
void PelDigest::setRealm(std::string realm) { m_realm = std::move(realm); }
std::string PelDigest::getPrivateKey() { return m_privateKey; }
void PelDigest::setPrivateKey(std::string key) { m_privateKey = std::move(key); }
std::string PelDigest::getEtag() { return m_etag; }
void PelDigest::setEtag(std::string etag) { m_etag = std::move(etag); }
int32_t PelDigest::getNonceLifetime() { return m_nonceLifetime; }
void PelDigest::setNonceLifetime(int32_t seconds) { m_nonceLifetime = seconds; }

void PelDigest::addUserInfo(UserInfo_t user) {
    // Removing first keeps names unique, which lets delUserInfo stop at its first match.
    delUserInfo(user);
    m_users.push_back(std::move(user));
}

void PelDigest::delUserInfo(UserInfo_t user) {
    for (auto it = m_users.begin(); it != m_users.end(); ++it) {
        if (it->username == user.username) {
            m_users.erase(it);
            // The erase invalidates the iterator, so the loop must not go on.
            return;
        }
    }
}

UserInfo_t PelDigest::getUserInfo(std::string username) {
    for (const UserInfo_t& user : m_users) {
        if (user.username == username) return user;
    }
    // A miss shows in the empty username; the password alone can't tell it from a user stored with
    // an empty one.
    return UserInfo_t{};
}

std::string PelDigest::genNonce(std::string etag, std::string privateKey) {
    const std::string time = KZBUtils::ultoa(static_cast<uint64_t>(Pel::getTimestmap(0)));
    // The time stands both in clear and inside the hash, so checkNonce can read it and detect a
    // changed one. Time 1000, etag "e" and key "k" give the Base64 of "1000 " followed by
    // md5("1000:e:k").
    return base64Encode(time + " " + md5(time + ":" + etag + ":" + privateKey));
}

bool PelDigest::checkNonce(std::string nonce) {
    const std::string text = base64Decode(nonce);
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) return false;
    const std::string timeText = text.substr(0, blank);
    const std::string hashText = text.substr(blank + 1);
    // Leading digits, 0 when there are none; strtoll saturates where atol would overflow.
    const long long time = std::strtoll(timeText.c_str(), nullptr, 10);
    // With a lifetime of 60, a nonce from 1000 passes at 1060 and fails at 1061. An extreme
    // negative time would overflow the subtraction, which the builtin reports, so such a nonce is
    // refused.
    long long elapsed = 0;
    if (__builtin_sub_overflow(static_cast<long long>(Pel::getTimestmap(0)), time, &elapsed) ||
        elapsed > getNonceLifetime()) {
        // The printed word says whether the nonce has expired, not whether it is accepted.
        std::printf("true\n");
        return false;
    }
    std::printf("false\n");
    std::printf("nonce[%s] ==> [%s]\n", nonce.c_str(), hashText.c_str());
    // The time is hashed as the text received, not as the parsed number, so "01000" doesn't match
    // a nonce issued with "1000".
    return sameBytes(hashText, md5(timeText + ":" + getEtag() + ":" + getPrivateKey()));
}

std::string PelDigest::genDigest(std::string username, std::string password, std::string method,
                                 std::string uri, std::string body, std::string realm, std::string nonce,
                                 std::string nc, std::string algorithm, std::string cnonce, std::string qop) {
    std::string ha1 = md5(username + ":" + realm + ":" + password);
    // The session form brings nonce and cnonce into ha1, so cnonce counts here even when qop is
    // empty. Any other algorithm text, including an empty one, keeps the plain ha1.
    if (algorithm == "MD5-sess") ha1 = md5(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 =
        qop == "auth-int" ? md5(method + ":" + uri + ":" + md5(body)) : md5(method + ":" + uri);
    // Without qop, nc and cnonce stay out of this last hash; any non-empty qop, known or not,
    // takes the longer form below.
    if (qop.empty()) return md5(ha1 + ":" + nonce + ":" + ha2);
    return md5(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

bool PelDigest::checkAuthenticate(std::string username, std::string password, std::string method,
                                  std::string uri, std::string body, std::string realm, std::string nonce,
                                  std::string nc, std::string algorithm, std::string cnonce, std::string qop,
                                  std::string response) {
    // No member is read: realm and nonce count just as passed, so the caller has to make sure they
    // belong to its own challenge.
    return sameBytes(genDigest(std::move(username), std::move(password), std::move(method), std::move(uri),
                               std::move(body), std::move(realm), std::move(nonce), std::move(nc),
                               std::move(algorithm), std::move(cnonce), std::move(qop)),
                     response);
}

std::string PelDigest::genDigestContent(FieldMap fields, std::string prefix) {
    std::string text;
    for (const auto& [key, value] : fields) {
        // Each pair adds at least an equals sign and two quotes, so empty text means the first
        // pair. The prefix is joined last to keep it out of this test.
        if (!text.empty()) text += ", ";
        text += key + "=\"" + value + "\"";
    }
    return prefix + text;
}

PelDigest::FieldMap PelDigest::parseDigestContent(std::string value) {
    FieldMap fields;
    if (value.size() > kMaxHeaderBytes || value.compare(0, 7, "Digest ") != 0) return fields;
    // Cutting at comma plus blank keeps a quoted list such as qop="auth,auth-int" in one piece.
    for (const std::string& piece : KZBUtils::split(value.substr(7), ", ")) {
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) continue;
        // Only the first equals sign separates, so Base64 padding survives: nonce="MTA=" gives key
        // nonce and value MTA=.
        fields[piece.substr(0, equals)] = PelText::strRemove(piece.substr(equals + 1), '"');
    }
    return fields;
}

std::string PelDigest::getMessageForWWWAuthenticate(bool stale) {
    FieldMap fields;
    fields["algorithm"] = "MD5";
    // Issuing a new nonce doesn't revoke earlier ones; they pass checkNonce until their lifetime
    // ends.
    fields["nonce"] = genNonce(getEtag(), getPrivateKey());
    fields["opaque"] = genOpaque();
    fields["qop"] = "auth,auth-int";
    fields["realm"] = getRealm();
    fields["stale"] = stale ? "true" : "false";
    return genDigestContent(std::move(fields), "Digest ");
}

std::string PelDigest::getMessageForAuthenticationInfo(std::string username, std::string password,
                                                       std::string uri, std::string body, std::string realm,
                                                       std::string nc, std::string algorithm, std::string qop,
                                                       std::string cnonce) {
    FieldMap fields;
    // Kept in a local because the field and rspauth must use the same nonce; a second genNonce
    // call could fall in a later second and differ.
    const std::string nextnonce = genNonce(getEtag(), getPrivateKey());
    fields["nextnonce"] = nextnonce;
    fields["qop"] = qop;
    fields["cnonce"] = cnonce;
    fields["nc"] = nc;
    fields["rspauth"] = genDigest(std::move(username), std::move(password), "", std::move(uri), std::move(body),
                                  std::move(realm), nextnonce, std::move(nc), std::move(algorithm),
                                  std::move(cnonce), std::move(qop));
    return genDigestContent(std::move(fields), "");
}

std::string PelDigest::genOpaque() { return randomHexToken(); }

std::string PelDigest::genCnonce() { return randomHexToken(); }

std::string PelDigest::getNonceCount(int32_t count) {
    // Eight digits and the terminator. The unsigned cast keeps any count within that: 10 gives
    // "0000000a", -1 gives "ffffffff".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(count));
    return text;
}

std::string PelDigest::getSupportQop(std::string qopList) {
    for (const std::string& piece : KZBUtils::split(std::move(qopList), ",")) {
        // The list's order decides: "auth-int,auth" gives "auth-int". Pieces aren't trimmed, so "
        // auth" with a leading blank doesn't match. The empty result, passed on as qop, selects
        // genDigest's short form.
        if (piece == "auth" || piece == "auth-int") return piece;
    }
    return "";
}

std::string PelDigest::getMessageForAuthenticate(std::string username, std::string password, std::string method,
                                                 std::string uri, std::string body, std::string realm,
                                                 std::string nonce, int32_t nc, std::string algorithm,
                                                 std::string cnonce, std::string qop, std::string opaque) {
    FieldMap fields;
    const std::string ncText = getNonceCount(nc);
    // These fields are copied before genDigest takes the parameters by move; filled in afterwards,
    // they could be empty. Only opaque may be moved at once, since it isn't part of the digest.
    fields["username"] = username;
    fields["realm"] = realm;
    fields["nonce"] = nonce;
    fields["uri"] = uri;
    fields["opaque"] = std::move(opaque);
    fields["qop"] = qop;
    fields["cnonce"] = cnonce;
    fields["nc"] = ncText;
    fields["response"] = genDigest(std::move(username), std::move(password), std::move(method), std::move(uri),
                                   std::move(body), std::move(realm), std::move(nonce), ncText,
                                   std::move(algorithm), std::move(cnonce), std::move(qop));
    return genDigestContent(std::move(fields), "Digest ");
}
